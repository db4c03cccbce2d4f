#pragma once
// qel::FileRegistry: the open files of one library under numeric ids, with the file that commands without an
// id work on. Every library that opens files for its host keeps one as a global of its dllentries/ folder:
//
//   qel::FileRegistry<OpenMesh> meshes;
//   std::int32_t OpenTriMeshFile(const wchar_t* path) {
//     auto mesh = std::make_unique<OpenMesh>(budget);
//     return meshes.Add(mesh->Load(path) ? std::move(mesh) : nullptr);   // the id, or -1
//   }
//
// Ids come from a counter that starts at 0 and grows only when a file was added, so a failed open uses no
// id and no id is given twice. Entries are owned, live at a fixed address until they are closed, and are
// visited in ascending id order. The same path may be open under several ids.
//
// The first file added while none is current becomes current, but only Select marks it selected: libraries
// whose commands need the host's explicit choice (the selection checker of the mesh library) ask Selected(),
// the others Current().
//
// A registry is meant to be a global that is built after the log paths, so that it is destroyed before them:
// its destructor closes the remaining files in id order. That happens at unload, perhaps without a current
// OpenGL context, so an entry that has a member `void PrepareForUnload()` is told first and must then be
// destroyed without a single OpenGL call.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace qel {

template <class Entry, std::integral Id = std::int32_t>
class FileRegistry {
 public:
  /// The id that names no file and the failure value of opening: -1, or 0xFFFFFFFF for an unsigned id.
  static constexpr Id kNoId = static_cast<Id>(-1);
  using Map = std::map<Id, std::unique_ptr<Entry>>;

  FileRegistry() = default;
  ~FileRegistry() {
    for (auto& [id, entry] : entries_)
      if constexpr (requires(Entry& e) { e.PrepareForUnload(); }) entry->PrepareForUnload();
    Clear();
  }
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  /// The id that the next Add gives.
  Id NextId() const { return nextId_; }

  /// Stores an opened entry under the next id, advances the counter and answers the id; the entry becomes
  /// current when no file is. A null entry (the open failed) changes nothing and answers kNoId, as does a
  /// counter that has reached kNoId.
  Id Add(std::unique_ptr<Entry> entry) {
    if (!entry || nextId_ == kNoId) return kNoId;
    const Id id = nextId_++;
    Entry* added = entry.get();
    entries_[id] = std::move(entry);
    if (!current_) current_ = added;
    return id;
  }

  /// Stores an entry under an id that this registry gave before and that is not open now (a file opened
  /// afresh under its old id after it was made again); the counter stays. The entry becomes current when no
  /// file is. False, and the entry is dropped, for a null entry, an open id or one not given yet.
  bool Reopen(Id id, std::unique_ptr<Entry> entry) {
    if (!entry || id == kNoId || id >= nextId_ || entries_.contains(id)) return false;
    Entry* added = entry.get();
    entries_[id] = std::move(entry);
    if (!current_) current_ = added;
    return true;
  }

  /// Destroys the file open under `id`; when it was current, no file is current or selected afterwards.
  /// False when the id is not open.
  bool Close(Id id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Erase(found);
    return true;
  }

  /// Closes every file for which pred(id, entry) holds, in id order.
  template <class Pred>
  void CloseIf(Pred&& pred) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(it->first, *it->second))
        it = Erase(it);
      else
        ++it;
    }
  }

  /// Closes every file, in id order. The counter keeps counting.
  void Clear() {
    while (!entries_.empty()) Erase(entries_.begin());
  }

  /// Makes the file of `id` current and selected. False, with nothing changed, when the id is not open.
  bool Select(Id id) {
    Entry* entry = Find(id);
    if (!entry) return false;
    current_ = entry;
    selected_ = true;
    return true;
  }

  /// The file open under `id`; null when there is none.
  Entry* Find(Id id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second.get();
  }

  /// The current file, or null.
  Entry* Current() const { return current_; }
  /// The current file when the host chose it with Select, else null.
  Entry* Selected() const { return selected_ ? current_ : nullptr; }
  /// The id of the current file; kNoId when none is current.
  Id CurrentId() const { return IdOf(current_); }
  /// The id under which `entry` is open (the lowest, scanning in id order); kNoId when it is not open.
  Id IdOf(const Entry* entry) const {
    if (!entry) return kNoId;
    for (const auto& [id, open] : entries_)
      if (open.get() == entry) return id;
    return kNoId;
  }

  /// Calls f(id, entry) for every open file in id order. f must not open or close files.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [id, entry] : entries_) f(id, *entry);
  }

  std::size_t Count() const { return entries_.size(); }

 private:
  typename Map::iterator Erase(typename Map::iterator it) {
    if (current_ == it->second.get()) {
      current_ = nullptr;
      selected_ = false;
    }
    // The entry leaves the map before it is destroyed, so that its destructor never sees itself listed.
    std::unique_ptr<Entry> closing = std::move(it->second);
    const auto next = entries_.erase(it);
    closing.reset();
    return next;
  }

  Map entries_;
  Id nextId_ = 0;
  Entry* current_ = nullptr;
  bool selected_ = false;
};

}  // namespace qel
