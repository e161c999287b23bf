/*
 * Writes an 8-bit RGB PNG row by row, so the whole picture never has to be in memory here. The
 * constructor opens the file and writes the header; the caller then passes one row for each line
 * of the height and calls finish, which alone confirms that the data went out. Each libpng step
 * runs in a small function that turns its longjmp into false, and the members turn that into an
 * AppError.
 */
#include "services/export/png_rows.hpp"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

#include "support/error.hpp"

namespace kivo::exports {
namespace {

constexpr const char* kWriteFailed = "写入临时文件失败";

// libpng reports failures with longjmp; these frames hold nothing that needs unwinding.
bool started(png_structp png, png_infop info, std::FILE* file, std::uint32_t width,
             std::uint32_t height) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  return true;
}

// The jump target is set again for each call, because one set in a function that has returned is
// no longer valid.
bool wrote_row(png_structp png, const std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_write_row(png, row);
  return true;
}

bool ended(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_write_end(png, info);
  return true;
}

// Given to libpng as its warning handler, so warnings are dropped; errors still take the default
// path to longjmp.
void silent(png_structp, png_const_charp) {}

}  // namespace

struct PngRows::Codec {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::uint32_t width = 0;
};

PngRows::PngRows(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height)
    : file_(std::fopen(path.c_str(), "wb")), codec_(new Codec{}) {
  codec_->width = width;
  if (file_)
    codec_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, silent);
  if (codec_->png)
    codec_->info = png_create_info_struct(codec_->png);
  // A missing info struct also covers a file that did not open and a failed write struct, as each
  // step needs the one before.
  if (!codec_->info || !started(codec_->png, codec_->info, file_, width, height)) {
    // The destructor does not run for an object whose constructor throws, so everything is
    // released here.
    close();
    throw AppError::error(kWriteFailed);
  }
}

PngRows::~PngRows() {
  close();
}

// Can run repeatedly, since the pointers are cleared. The file stays on disk, even when
// incomplete.
void PngRows::close() {
  if (codec_) {
    png_destroy_write_struct(codec_->png ? &codec_->png : nullptr,
                             codec_->info ? &codec_->info : nullptr);
    delete codec_;
    codec_ = nullptr;
  }
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void PngRows::write(std::span<const std::uint8_t> row) {
  // libpng takes only a pointer and reads width times 3 bytes, so a shorter row would be read past
  // its end. A width of 100 needs 300 bytes.
  if (row.size() != std::size_t{codec_->width} * 3)
    throw std::logic_error("PNG row of the wrong length");
  if (!wrote_row(codec_->png, row.data()))
    throw AppError::error(kWriteFailed);
}

void PngRows::finish() {
  // Rows may still sit in the stdio buffer, so a full disk can first show at the flush; the later
  // fclose ignores its result.
  if (!ended(codec_->png, codec_->info) || std::fflush(file_) != 0 || std::ferror(file_))
    throw AppError::error(kWriteFailed);
}

}  // namespace kivo::exports
