/*
 * Stores chosen photos as person files in two passes. The first compresses each source into a
 * temporary file and gives it a fresh id, so an unreadable or oversized photo stops the call
 * before any final name exists; the second moves the files into place and undoes its own moves if
 * one fails.
 */
#include "services/replacement/people/person_files.hpp"

#include "services/replacement/files/folders.hpp"
#include "services/replacement/files/temporary_file.hpp"
#include "services/replacement/people/person_image.hpp"
#include "support/error.hpp"

namespace kivo::replacement {
namespace {

namespace fs = std::filesystem;

struct Prepared {
  TemporaryFile file;
  ReplacementPerson person;
};

Prepared prepare(const fs::path& folder, const SelectionItem& item) {
  std::string jpeg;
  try {
    jpeg = prepare_person_image(item.source);
  } catch (const AppError& e) {
    // The item's name leads the message so the user can tell which of several photos was refused.
    throw AppError::invalid_image(item.name + "：" + e.message());
  }
  if (jpeg.empty() || jpeg.size() > kMaxPersonPhotoBytes)
    throw AppError::invalid_image(item.name + "：人物参考图压缩后仍过大");
  auto file = TemporaryFile::create(folder);
  if (!file)
    throw io_error(file.error());
  if (auto written = file->write_all(jpeg); !written)
    throw io_error(written.error());
  file->close();
  return {std::move(*file), {Uuid::random_v4(), item.name, item.character_id}};
}

}  // namespace

std::vector<ReplacementPerson> store_person_images(const fs::path& folder,
                                                   const std::vector<SelectionItem>& items) {
  std::vector<Prepared> prepared;
  prepared.reserve(items.size());
  for (const SelectionItem& item : items)
    prepared.push_back(prepare(folder, item));

  std::vector<ReplacementPerson> people;
  std::vector<fs::path> placed;
  for (Prepared& photo : prepared) {
    const fs::path target = folder / person_photo_name(photo.person);
    if (auto moved = photo.file.place_new(target); !moved) {
      // Removal errors are swallowed so that the failed move, not the tidying, is what the caller
      // hears about.
      std::error_code ignored;
      for (const fs::path& file : placed)
        fs::remove(file, ignored);
      throw io_error(moved.error());
    }
    placed.push_back(target);
    people.push_back(photo.person);
  }
  return people;
}

}  // namespace kivo::replacement
