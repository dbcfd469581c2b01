// krfinfo: describes KRF files and checks, without playing them, that krfshow
// would play them to the end of a pass.
//
//   inspect_krf          reads one open KRF file from its start as krfshow
//                        reads it, record by record, block by block, decoding
//                        every block into a scratch frame; called once per
//                        file by krfinfo_main, and by the tests on files in
//                        memory.
//   write_krf_report     the file's block of text: header, counts, bytes per
//                        kind, the largest block, the verdict; with `verbose`
//                        also one line per record.
//   write_krf_json       the same report as one JSON object on one line
//                        (krfinfo -J), for scripts: the text's fields under
//                        its labels in lower case with underscores, numbers
//                        as numbers.
//   krfinfo_main         the program entry: usage text, options, one report
//                        per file, the exit code.
//
// A file is well formed when krfshow plays every record of a pass without a
// fatal error. The first fault is named by krfshow's own message for it, with
// the byte offset of the header whose content is at fault. What krfshow plays
// but krfmake never writes (a block that does not cover whole lines, a colour
// value above 63, bytes after the last record) is counted as a note and does
// not make a file faulty.
//
// Its names live in namespace krfinfo, as each program's do in its own, so
// that the page links it beside krfshow and krfmake in one module.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "krf.h"

namespace krfinfo {

struct KrfRecordInfo {
    std::uint64_t offset = 0;  // of the RecordHeader
    std::uint8_t type = 0;
    std::uint16_t block_count = 0;  // image records only
    std::uint64_t bytes = 0;        // the whole record, header included
};

struct KrfFault {
    std::string message;       // krfshow's message; empty when there is none
    std::uint64_t offset = 0;  // of the header whose content is at fault
    int record = -1;           // index of the record at fault, -1 for the AnimHeader
};

// The blocks of the records checked.
struct KrfBlockTotals {
    std::uint32_t lzo_blocks = 0, skip_blocks = 0;
    std::uint64_t lzo_bytes = 0, skip_bytes = 0;  // payloads
    std::uint32_t largest_block = 0;              // payload bytes
    std::uint8_t largest_block_kind = 0;
    std::uint64_t largest_block_offset = 0;       // of its BlockHeader
};

struct KrfInfo {
    bool readable = true;  // false: the file could not be read (read_error says why)
    std::string read_error;
    std::uint64_t file_bytes = 0;  // with !size_known: the bytes read, and there are more
    bool size_known = true;        // false: a pipe or a device that went on past what was read
    bool header_read = false;  // the AnimHeader passed krfshow's checks
    AnimHeader header;

    std::vector<KrfRecordInfo> records;  // the records checked, in file order
    std::uint32_t palette_records = 0, image_records = 0;
    std::uint64_t palette_bytes = 0, image_bytes = 0;  // whole records, headers included
    KrfBlockTotals blocks;
    std::uint64_t trailing_bytes = 0;    // after the last record; krfshow never reads them
    std::uint32_t trailing_records = 0;  // whole sound records that are all the trailing bytes

    std::uint32_t notes = 0;
    KrfFault first_note;  // the first thing krfshow plays but krfmake never writes

    KrfFault fault;  // the first fault; message empty when the file is well formed

    bool well_formed() const { return readable && fault.message.empty(); }
    // One pass as krfshow plays it at the file's delay: every image is held
    // `delay` ms, palette records are not held.
    std::uint64_t pass_ms() const { return std::uint64_t{image_records} * header.delay; }
};

// What is read of an input without a size (a pipe, a device) after the last
// record or the fault, to count its trailing bytes.
inline constexpr std::uint64_t KRF_INSPECT_REST_BYTES = std::uint64_t{64} << 20;

// Reads `file` from its current position, which is the file's start. The size
// of a regular file comes from the file system; the bytes after what is
// checked are not read.
KrfInfo inspect_krf(std::FILE* file);

// A block kind as the reports name it.
inline const char* kind_name(std::uint8_t kind) { return kind == BLOCK_SKIP ? "skip" : "LZO"; }

void write_krf_report(std::FILE* out, const std::string& name, const KrfInfo& info, bool verbose);
void write_krf_json(std::FILE* out, const std::string& name, const KrfInfo& info, bool verbose);

int krfinfo_main(int argc, char** argv);

}  // namespace krfinfo
