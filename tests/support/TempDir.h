#pragma once

#include <string>

// A fresh folder under the system's temporary folder, removed with all it holds when the
// object goes. enter() makes it the current directory until the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return root; }
    std::string file(const std::string& name) const { return root + "/" + name; }
    void enter();

    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string root;
    std::string previousDirectory;
};
