/*
 * Makes a private folder under the system's temporary folder, writes and reads files in it by
 * relative name, and on destruction returns to the directory enter() left and deletes the folder
 * with everything in it.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirelka-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the name of the folder it
    // made.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    root = pattern;
}

TempDir::~TempDir() {
    if (!previousDirectory.empty()) {
        std::filesystem::current_path(previousDirectory);
    }
    std::error_code ignored;
    // Restore permissions a test may have taken away so that everything can go.
    for (auto& entry : std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ignored)) {
        // Adds the owner's rights and keeps the others, so remove_all can enter and empty folders
        // a test made unreadable or unwritable; the error-code overloads keep the destructor from
        // throwing.
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(root, ignored);
}

void TempDir::enter() {
    // Only the first enter() records where to go back to, so entering twice still returns to the
    // original directory.
    if (previousDirectory.empty()) {
        previousDirectory = std::filesystem::current_path().string();
    }
    std::filesystem::current_path(root);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    std::filesystem::path target = std::filesystem::path(root) / name;
    // Names may hold folders, as in assets/shaders/vertex.glsl, and any that are missing are made
    // first.
    std::filesystem::create_directories(target.parent_path());
    std::ofstream stream(target, std::ios::binary);
    stream << content;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream stream(std::filesystem::path(root) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}
