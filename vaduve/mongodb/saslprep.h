// Whether a password can be prepared by SASLprep (RFC 4013), and if not, why.
#pragma once

#include <optional>
#include <string>

namespace vaduve::mongodb {

// Nothing when the profile accepts the password. Otherwise why it refused it, by the kind of
// character, such as "it holds a control character"; the answer never quotes the password or any
// of its characters.
std::optional<std::string> SaslprepRefusal(const std::string& password);

}  // namespace vaduve::mongodb
