/*
 * Records each named variable's value, or that it was unset, at construction; the destructor then
 * sets or unsets each one in the same order.
 */
#include "tests/support/SavedEnvironment.h"

#include <cstdlib>

SavedEnvironment::SavedEnvironment(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        entries.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
}

SavedEnvironment::~SavedEnvironment() {
    for (const Entry& entry : entries) {
        if (entry.set) {
            setenv(entry.name.c_str(), entry.value.c_str(), 1);
        } else {
            unsetenv(entry.name.c_str());
        }
    }
}
