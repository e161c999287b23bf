#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform::updater {

// A self-contained installation of the program: a folder holding the program file and
// "install.json" ({"platform": ...}) naming the platform it was made for. An update replaces the
// whole folder, so only such a folder is ever replaced, never a build folder or the system's
// /usr/bin.
class Installation {
 public:
  static constexpr std::string_view kMarkerName = "install.json";

  // The installation the program file belongs to, when its folder is one for this platform and
  // the user can write both it and the folder it sits in; none otherwise (installed by the
  // system's packages, run from a build folder, owned by someone else).
  static std::optional<Installation> of_program(const std::filesystem::path& program,
                                                std::string_view platform);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& program() const { return program_; }
  // Where an update keeps the tree it replaced until the new program has started.
  std::filesystem::path previous_copy() const;

  // Whether an unpacked tree is an installation for the same platform with the program in it.
  bool accepts(const std::filesystem::path& tree) const;

  // A new empty folder beside the installation (so renames stay on one file system) for the
  // download and the unpacked tree of one update.
  std::expected<std::filesystem::path, std::string> make_staging_folder() const;

  // How a swap moves names: each answers 0 or the errno of its call.
  struct NameMoves {
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
    static NameMoves of_system();
  };

  // Puts the tree in the installation's place in one exchange of names, and keeps the tree it
  // replaced as previous_copy(). Where the file system has no exchange, two renames do it, and
  // whatever fails, the old or the new installation stays under the installation's name; when
  // even the undo fails the old one waits as previous_copy() for the next swap or start.
  std::expected<void, std::string> swap_in(const std::filesystem::path& tree,
                                           const NameMoves& moves = NameMoves::of_system()) const;

  // Puts previous_copy() back when a swap cut short left no installation under its name, then
  // removes what earlier updates left beside the installation: the previous copy and staging
  // folders of updates cut short.
  void remove_leftovers() const;

 private:
  Installation(std::filesystem::path program, std::string platform);

  std::string hidden_name(std::string_view suffix) const;
  // Renames previous_copy() back when nothing holds the installation's name; answers whether an
  // installation is in place.
  bool restore_previous(const NameMoves& moves) const;

  std::filesystem::path root_;
  std::filesystem::path program_;
  std::string platform_;
};

}  // namespace kivo::platform::updater
