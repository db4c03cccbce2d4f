#pragma once
// A library loaded by name, as a desktop host loads it: dlopen with RTLD_LOCAL, so that the five libraries,
// several of which export functions of the same name, never see each other's symbols.

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace demo {

class Library {
 public:
  /// Loads "lib<name>.so" through the dynamic loader's search path (this program's run path finds the
  /// folder of the libraries). Throws when it cannot be loaded.
  explicit Library(const std::string& name) : name_("lib" + name + ".so") {
    handle_ = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
  }
  ~Library() { dlclose(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  /// The export `symbol`, typed by its declaration in the library's public header:
  ///   auto* open = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  /// Throws when the library does not export it.
  template <class Export>
  Export* Get(const char* symbol) const {
    void* address = dlsym(handle_, symbol);
    if (!address) throw std::runtime_error(name_ + " has no export " + symbol);
    return reinterpret_cast<Export*>(address);
  }

  /// Asks for layer names and messages in English (Japanese is the default), through the library's own
  /// SetLanguage type. Throws when the library refuses.
  template <class SetLanguage>
  void UseEnglish() const {
    if (!Get<SetLanguage>("SetLanguage")(L"en")) throw std::runtime_error(name_ + " refuses English");
  }

  /// "<title> major.minor.build" from a GetDllVersion of three numbers.
  template <class GetDllVersion>
  std::string Version(const std::string& title) const {
    std::uint32_t major = 0, minor = 0, build = 0;
    Get<GetDllVersion>("GetDllVersion")(&major, &minor, &build);
    return title + " " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  }

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace demo
