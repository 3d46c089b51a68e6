// The service-account screens: the sign-in flow before the frame and the Profile page.
export { SignInFlow } from "./SignInFlow";
export { WelcomeCard } from "./WelcomeScreen";
