// The domain helpers every domain comparison of the spam checks uses: the domain of an address,
// whether a host lies within a domain, and the organisation label of a domain.
//
// Pure: no look-up, no state, no failure; any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace velmio::spam {

// Whether `host` is `domain` or lies within it ("a.example.com" within "example.com"); both
// already lower-cased, compared byte for byte. An empty domain holds nothing.
bool is_within(std::string_view host, std::string_view domain);

// The domain of an address in its Unicode form: the text after the last "@" (the whole text
// without one), trimmed and lower-cased, then converted with IDNA to-Unicode (UTS #46,
// non-transitional). When the conversion reports any error (a broken "xn--" label, an empty
// text), the trimmed, lower-cased text as it was.
std::string domain_of(std::string_view address);

// The organisation label of a lower-cased domain: the second label from the end
// ("mail.example.com" -> "example"), or the third when the last is a two-letter country code
// after one of com, org, net, gov, edu, co, ac and there are at least three labels
// ("shop.example.co.uk" -> "example"). A text without a dot comes back as it is.
std::string main_label(std::string_view domain);

}  // namespace velmio::spam

namespace velmio::avatars {

// The organisation's domain: the last three labels when the last two are one of the two-part
// country suffixes ("co.uk", "com.au", ...), else the last two; a domain of fewer labels whole.
// Sender pictures look logos up by it; the body scan for a list's way out compares hosts by it.
std::string company_domain(std::string_view domain);

}  // namespace velmio::avatars
