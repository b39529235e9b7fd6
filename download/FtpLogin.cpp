#include "FtpLogin.h"

#include <algorithm>
#include <string_view>

namespace {

bool IsAnonymous(std::string_view user) {
    const std::string_view anonymous(kAnonymousFtpUser);
    return std::equal(
        user.begin(), user.end(), anonymous.begin(), anonymous.end(), [](char typed, char lower) {
            return (typed >= 'A' && typed <= 'Z' ? typed - 'A' + 'a' : typed) == lower;
        });
}

} // namespace

FtpLogin FtpLoginFor(const std::string& strUser, const std::string& strPassword) {
    if (strUser.empty()) {
        return {kAnonymousFtpUser, strPassword.empty() ? kAnonymousFtpPassword : strPassword};
    }
    if (IsAnonymous(strUser)) {
        return {kAnonymousFtpUser, strPassword};
    }
    return {strUser, strPassword};
}
