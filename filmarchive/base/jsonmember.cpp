// Reading members of JSON whatever it holds.
#include "jsonmember.h"

namespace filmarchive {

const nlohmann::json& member(const nlohmann::json& object, std::initializer_list<const char*> keys)
{
    // A static null is returned by reference, so a missing step still yields a reference that
    // outlives the call.
    static const nlohmann::json none;
    const nlohmann::json* at = &object;
    for (const char* key : keys) {
        // The const operator[] of nlohmann::json may be used only on a key that is present, hence
        // the check first. Empty keys return the object itself.
        if (!at->is_object() || !at->contains(key))
            return none;
        at = &(*at)[key];
    }
    return *at;
}

std::string membertext(const nlohmann::json& object, std::initializer_list<const char*> keys)
{
    const nlohmann::json& value = member(object, keys);
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace filmarchive
