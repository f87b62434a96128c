// Byte-level tools of the service core: zlib for message texts, gzip files, the zip of a
// folder for log upload. They keep no state; the compression levels belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/error_codes.h"

namespace qx {

constexpr int kDefaultCompressLevel = 6;

// Stores text_level and file_level into *text and *file, each only when it lies in 1..9.
// Returns 0 when both were stored, else err::kBadArgument (the good one is still stored).
int SetCompressLevels(int text_level, int file_level, int* text, int* file);

// zlib's compress2/uncompress/compressBound; results are zlib's codes (Z_OK = 0).
int CompressBuffer(uint8_t* dest, unsigned long* dest_len, const uint8_t* src, unsigned long src_len,
                   int level);
int UncompressBuffer(uint8_t* dest, unsigned long* dest_len, const uint8_t* src, unsigned long src_len);
unsigned long CompressBound(unsigned long src_len);

// Results of the gzip and zip file tools.
enum GzResult : int {
  kGzOk = 0,
  kGzInputNotOpened = -2,   // compress: input; gunzip uses kGunzipInputNotOpened
  kGzOutputNotOpened = -3,
  kGzWriteFailed = -4,
};
enum GunzipResult : int {
  kGunzipOk = 0,
  kGunzipInputNotOpened = -1,
  kGunzipOutputNotOpened = -2,
  // The gzip stream is damaged (bad header, data, check value or an early end) or the output
  // could not be written; what was written is incomplete and the caller restores the old file.
  kGunzipDamaged = -3,
  // The output would pass the caller's limit; what was written is removed.
  kGunzipTooLarge = -4,
};
enum ZipResult : int {
  kZipOk = 0,
  kZipMissingPath = -1,
  kZipNotCreated = -2,
  kZipNothingAdded = -3,
};

// Gzips in_path into out_path at level (1..9). 0 or a GzResult.
int CompressFileToGz(const std::string& in_path, const std::string& out_path, int level);
// Gunzips gz_path into out_path; a file that is not gzip data is copied unchanged, as the
// gzip reader passes plain data through. At most max_out bytes are written: a bomb stops
// there. 0 or a GunzipResult.
int UncompressGzToFile(const std::string& gz_path, const std::string& out_path, uint64_t max_out = UINT64_MAX);

// Zips every file below folder into zip_path. Entry names are relative to the folder with
// "\" between the folder names, which is the form the log server reads. The zip file itself
// is left out when it lies inside the folder; symbolic links are not followed; names longer
// than 255 characters are skipped. A zip created here stays on disk whatever the result.
int CompressFolderToZip(const char* folder, const char* zip_path);

}  // namespace qx
