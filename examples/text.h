#pragma once
// The libraries take texts and paths as wide strings; on Linux a path's bytes are UTF-8.

#include <filesystem>
#include <string>

namespace demo {

/// The path as a wide string, one wchar_t per code point; an invalid byte stands for itself.
std::wstring Wide(const std::filesystem::path& path);
/// A wide text from the libraries as UTF-8, for printing.
std::string Narrow(const std::wstring& text);

}  // namespace demo
