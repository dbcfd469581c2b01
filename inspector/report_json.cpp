// write_krf_json: the report of one file as one JSON object on one line, for
// scripts: the text report's fields under its labels in lower case with
// underscores, numbers as numbers, present exactly where the text report
// has the line.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "inspect.h"

namespace krfinfo {

namespace {

// A JSON string. Control characters are escaped; a byte that does not belong
// to a valid UTF-8 sequence (a file name may hold any) becomes U+FFFD, so
// that the line stays valid JSON.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The length of the sequence that c starts, and the least code
            // point of that length (shorter forms are invalid).
            std::size_t length = 0;
            std::uint32_t code = 0, least = 0;
            if (c >= 0xc2 && c <= 0xdf) length = 2, code = c & 0x1f, least = 0x80;
            else if (c >= 0xe0 && c <= 0xef) length = 3, code = c & 0x0f, least = 0x800;
            else if (c >= 0xf0 && c <= 0xf4) length = 4, code = c & 0x07, least = 0x10000;
            bool valid = length > 0 && i + length <= size;
            for (std::size_t k = 1; valid && k < length; ++k) {
                valid = (bytes[i + k] & 0xc0) == 0x80;
                code = code << 6 | (bytes[i + k] & 0x3f);
            }
            valid = valid && code >= least && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
            if (valid) {
                out.append(text, i, length);
                i += length;
            } else {
                out += "\xef\xbf\xbd";
                ++i;
            }
        }
    }
    return out + "\"";
}

// The members of one object, separated by commas.
class Members {
public:
    explicit Members(std::string& out) : out_(out) { out_ += '{'; }
    void add(const char* name, const std::string& json)
    {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += quoted(name) + ": " + json;
    }
    void add(const char* name, std::uint64_t number) { add(name, std::to_string(number)); }
    void end() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

std::string count_and_bytes(std::uint64_t count, std::uint64_t bytes)
{
    return "{\"count\": " + std::to_string(count) + ", \"bytes\": " + std::to_string(bytes) + "}";
}

// A fault or a note: its byte offset, its record (null for the file header)
// and krfshow's message.
std::string place(const KrfFault& at)
{
    std::string out;
    Members members(out);
    members.add("offset", at.offset);
    members.add("record", at.record >= 0 ? std::to_string(at.record) : std::string("null"));
    members.add("message", quoted(at.message));
    members.end();
    return out;
}

std::string record_list(const KrfInfo& info)
{
    std::string out = "[";
    for (std::size_t i = 0; i < info.records.size(); ++i) {
        const KrfRecordInfo& record = info.records[i];
        const bool image = record.type == RECORD_IMAGE;
        if (i > 0) out += ", ";
        Members members(out);
        members.add("record", i);
        members.add("offset", record.offset);
        members.add("type", quoted(image ? "image" : "palette"));
        members.add("blocks", image ? std::to_string(record.block_count) : std::string("null"));
        members.add("bytes", record.bytes);
        members.end();
    }
    return out + "]";
}

}  // namespace

void write_krf_json(std::FILE* out, const std::string& name, const KrfInfo& info, bool verbose)
{
    std::string json;
    Members members(json);
    members.add("file", quoted(name));
    if (!info.readable) {
        members.add("status", quoted("cannot be read"));
        members.add("error", quoted(info.read_error));
        members.end();
        std::fprintf(out, "%s\n", json.c_str());
        return;
    }
    members.add("file_size", info.file_bytes);
    // false: a pipe or a device that went on past what was read; file_size
    // and trailing_bytes are then what was read ("more than" in the text).
    members.add("read_to_end", info.size_known ? "true" : "false");
    if (info.header_read) {
        const AnimHeader& header = info.header;
        members.add("version", header.version);
        members.add("records", header.record_count);
        members.add("size", "{\"width\": " + std::to_string(header.width) + ", \"height\": " +
                                std::to_string(header.height) + "}");
        members.add("delay", header.delay);
        if (info.well_formed()) members.add("one_pass", info.pass_ms());
        if (verbose && !info.records.empty()) members.add("record_list", record_list(info));
        members.add("palette_records", count_and_bytes(info.palette_records, info.palette_bytes));
        members.add("image_records", count_and_bytes(info.image_records, info.image_bytes));
        members.add("lzo_blocks", count_and_bytes(info.blocks.lzo_blocks, info.blocks.lzo_bytes));
        members.add("skip_blocks", count_and_bytes(info.blocks.skip_blocks, info.blocks.skip_bytes));
        if (info.blocks.lzo_blocks + info.blocks.skip_blocks == 0) {
            members.add("largest_block", "null");
        } else {
            std::string largest;
            Members block(largest);
            block.add("bytes", info.blocks.largest_block);
            block.add("kind", quoted(kind_name(info.blocks.largest_block_kind)));
            block.add("offset", info.blocks.largest_block_offset);
            block.end();
            members.add("largest_block", largest);
        }
        if (info.well_formed()) {
            members.add("trailing_bytes", info.trailing_bytes);
            members.add("trailing_records", info.trailing_records);
        }
        if (info.notes) {
            std::string notes;
            Members note(notes);
            note.add("count", info.notes);
            note.add("first", place(info.first_note));
            note.end();
            members.add("notes", notes);
        }
    }
    if (info.well_formed()) {
        members.add("status", quoted("well formed"));
    } else {
        if (info.header_read) members.add("checked", info.records.size());
        members.add("status", quoted("fault"));
        members.add("fault", place(info.fault));
    }
    members.end();
    std::fprintf(out, "%s\n", json.c_str());
}

}  // namespace krfinfo
