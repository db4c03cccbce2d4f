#pragma once
// A library loaded by name, as a desktop host loads it: dlopen with RTLD_LOCAL, so that the five libraries,
// several of which export functions of the same name, never see each other's symbols.

#include <dlfcn.h>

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

 private:
  std::string name_;
  void* handle_ = nullptr;
};

}  // namespace demo
