#include "LocalName.h"

#include "Module.h"

std::string LocalNameFromObjectPath(std::string_view objectPath) {
    // "/", "\" and "?" are single bytes that never occur inside a UTF-8 sequence, so these
    // byte searches cannot split a character.
    const std::size_t slash = objectPath.rfind('/');
    std::string_view name =
        slash == std::string_view::npos ? objectPath : objectPath.substr(slash + 1);
    const std::size_t question = name.find('?');
    if (question != std::string_view::npos && question > 0) {
        name = name.substr(0, question);
    }
    return std::string(name);
}

bool IsUsableLocalName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

std::string ModuleDirectory() {
    std::string path = GetModuleFileName();
    const std::size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path;
}
