// The welcome card's mark: a provider's mark for the three sign-in providers, else the app's own.
// All are drawn inline, 40 by 40 px, so the page needs no image files.

function GoogleMark() {
  return (
    <svg class="provider-logo" width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
      <rect width="40" height="40" rx="10" fill="var(--logo-tile)" />
      <path d="M30.4 20.2c0-.8-.1-1.5-.2-2.2H20v4.2h5.8a5 5 0 0 1-2.2 3.3v2.7h3.5c2.1-1.9 3.3-4.7 3.3-8z" fill="#4285f4" />
      <path d="M20 31c2.9 0 5.4-1 7.1-2.7l-3.5-2.7c-1 .7-2.2 1.1-3.6 1.1-2.8 0-5.1-1.9-6-4.4h-3.6v2.8A10.9 10.9 0 0 0 20 31z" fill="#34a853" />
      <path d="M14 22.3a6.5 6.5 0 0 1 0-4.2v-2.8h-3.6a10.9 10.9 0 0 0 0 9.8z" fill="#fbbc05" />
      <path d="M20 13.4c1.6 0 3 .5 4.1 1.6l3.1-3.1A10.9 10.9 0 0 0 10.4 15.3l3.6 2.8c.9-2.6 3.2-4.7 6-4.7z" fill="#ea4335" />
    </svg>
  );
}

function MicrosoftMark() {
  return (
    <svg class="provider-logo" width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
      <rect width="40" height="40" rx="10" fill="var(--logo-tile)" />
      <rect x="10" y="10" width="9.5" height="9.5" fill="#f25022" />
      <rect x="20.5" y="10" width="9.5" height="9.5" fill="#7fba00" />
      <rect x="10" y="20.5" width="9.5" height="9.5" fill="#00a4ef" />
      <rect x="20.5" y="20.5" width="9.5" height="9.5" fill="#ffb900" />
    </svg>
  );
}

function ICloudMark() {
  return (
    <svg class="provider-logo" width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
      <defs>
        <linearGradient id="icloud-mark" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#3e9bf5" />
          <stop offset="1" stop-color="#1c6fdc" />
        </linearGradient>
      </defs>
      <rect width="40" height="40" rx="10" fill="var(--logo-tile)" />
      <path
        d="M14 27.5a5 5 0 0 1-.6-10 7 7 0 0 1 13.3-1.6 5.8 5.8 0 0 1 .6 11.6z"
        fill="url(#icloud-mark)"
      />
    </svg>
  );
}

function AppMark() {
  return (
    <svg class="provider-logo" width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
      <defs>
        <linearGradient id="app-mark" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="var(--brand-1)" />
          <stop offset="1" stop-color="var(--brand-2)" />
        </linearGradient>
      </defs>
      <rect width="40" height="40" rx="10" fill="url(#app-mark)" />
      <rect x="10" y="13" width="20" height="14" rx="3" fill="none" stroke="#fff" stroke-width="1.8" />
      <path d="M11 15l9 6.5 9-6.5" fill="none" stroke="#fff" stroke-width="1.8" stroke-linejoin="round" />
    </svg>
  );
}

export function ProviderLogo({ provider }: { provider?: string | null }) {
  if (provider === "google") return <GoogleMark />;
  if (provider === "microsoft") return <MicrosoftMark />;
  if (provider === "icloud") return <ICloudMark />;
  return <AppMark />;
}
