// Masks secrets before a text reaches a log: the values of secret keys in JSON
// ("token":"abc") and in key=value / key:value texts become ***.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// token, sig, linkid, password, pwd, key, secret and their relatives (any key ending in
// token, password, passwd, pwd, secret or key, and sig/signature/authorization), compared
// without regard to case.
bool IsSecretKey(std::string_view key);
// The text with every secret value replaced by ***.
std::string RedactSecrets(std::string_view text);
// Texts secret wherever they appear, keys or not: the session credential (the link id) that
// message ids carry before their "|". Every later log line shows *** in their place. A few of
// the newest are kept, so that ids of an earlier session stay masked. Texts shorter than
// kMinSecretText are masked only where they stand alone (no letter, digit, '_' or '-' on
// either side), as anywhere they would mask pieces of ordinary words.
constexpr size_t kMinSecretText = 6;
void AddSecretText(std::string_view secret);
void ClearSecretTextsForTest();
// A URL as a log may show it: the user and password of "scheme://user:pass@host/..." become
// ***; any other text comes back as it is.
std::string UrlWithoutCredentials(std::string_view url);
// In place; true when something was masked.
bool RedactSecretsInPlace(std::string& text);
// Writes the masked text to `out` and returns true when there was something to mask;
// otherwise leaves `out` alone and returns false (no copy made).
bool RedactSecretsTo(std::string_view text, std::string* out);

}  // namespace qx
