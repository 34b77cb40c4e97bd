#pragma once

#include <string>
#include <vector>

// Keeps what the named variables of this process's environment hold now and puts it back
// when it goes, removing those that were not set: a test that sets them for itself leaves the
// environment as it found it for the tests after it in the same process.
//
//     SavedEnvironment saved({"PATH"});
//     setenv("PATH", folder.c_str(), 1);
class SavedEnvironment {
public:
    explicit SavedEnvironment(const std::vector<std::string>& names);
    ~SavedEnvironment();
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    struct Entry {
        std::string name;
        bool set;
        std::string value;
    };
    std::vector<Entry> entries;
};
