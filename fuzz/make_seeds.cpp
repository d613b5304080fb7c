// Writes the seed corpora of the fuzz targets: the packets and JSON texts of
// the unit tests, plus one seed per built record taken from the tables, so
// that records added later are seeded without touching this file.
//   fuzz_seeds OUTDIR   ->  OUTDIR/{reply_decoding,request_encoding,record_deserialize,package_unpack,picture_decode,
//                                   xml_parse,xml_serialize,font_render,ws_reassembly,version_list,settings_file,
//                                   capture_line,stub_line,site_file}/
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Classes/AppShell/wire/ByteBuffer.h"
#include "Classes/AppShell/session/LuaCppGlobal.h"
#include "Classes/AppShell/wire/TextConvert.h"
#include "Classes/Protocol/Records/RecordTables.h"
#include "engine/render/Image.h"
#include "engine/core/Log.h"
#include "hex.h"
#include "png_fixtures.h"

namespace {

// Makes only the last two levels, so the parent of root must already exist. The results of mkdir
// are ignored: on a second run into the same OUTDIR both calls fail because the folders are there,
// and the path is still right.
std::string dirOf(const std::string& root, const char* target) {
    std::string d = root + "/" + target;
    ::mkdir(root.c_str(), 0755);
    ::mkdir(d.c_str(), 0755);
    return d;
}

// Binary mode keeps each byte as given, and an existing file is replaced. Names must therefore be
// unique within one folder, or the later seed takes the place of the earlier one.
void write(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// The order of the three fields is part of the packet layout; together they take the 12 bytes
// after a packet's two code bytes.
std::string head(int onlyId, int hashKey, int serverId) { return le32(onlyId) + le32(hashKey) + le32(serverId); }

// bundleLength is written as given and not derived from packets, so a caller can pass 0 or 1
// whatever the vector holds. Each packet carries its own length in front, and a length of 0 closes
// the list.
std::string bundle(const std::string& hdr, int bundleLength, const std::vector<std::string>& packets) {
    std::string s = "\x14\x01" + hdr + le32(bundleLength);
    for (const auto& p : packets) s += le32(static_cast<int>(p.size())) + p;
    return s + le32(0);
}

// The unit tests' reply fixtures (login exchange, bundles, long texts).
std::vector<std::string> testReplies() {
    // One player record is 94 bytes: the name padded to 48, then 46 bytes of fixed fields. Pieces
    // that hold a zero byte are built with an explicit length, since a plain literal would end at
    // its first zero.
    const std::string name = u2a("玩家一");
    std::string player = padded(name, 48) + le32(10) + le32(1001) + "\x01\x02" + std::string("\x01\x02\x03", 3) +
                         le32(77) + le32(261) + le32(3) + le32(555) + std::string(1, '\0') + le32(1) + le32(2) +
                         le32(3) + std::string("\x7f\x00\x00\x01", 4);
    // The le32(2) just before the players matches the two records appended; change both together.
    std::string userAuth = "\x01\x04" + head(0, 5, 6) + le16(1) + le16(2) + le16(3) + le16(-1) + le32(0) + le32(2) +
                           player + player;
    std::string loginNewly = "\x01\x06" + le32(0) + le32(12) + le16(0xFFFF) + le16(2) + le16(3) + le16(4) + le32(1);
    // Sixteen bytes 0 to 15, appended one at a time so that the leading zero byte is kept.
    for (int i = 0; i < 16; ++i) loginNewly += static_cast<char>(i);
    std::string serverTime = "\x02\x15" + head(7, 42, 5) + le64(1700000000000LL);
    // A text of 300 bytes has a length that no longer fits in one byte, and the le32 in front must
    // equal the count of 'n' characters.
    std::string notice = "\x19\x06" + head(7, 42, 5) + le32(300) + std::string(300, 'n');
    // The position in this list becomes the number in the seed's file name, so new entries belong
    // at the end. The last entry cuts userAuth at 40 bytes: 30 bytes come before the first player,
    // so the cut falls 10 bytes into that player's name.
    return {userAuth,
            loginNewly,
            serverTime,
            notice,
            bundle(head(7, 42, 5), 1, {serverTime, loginNewly, serverTime}),
            bundle(head(7, 42, 5), 0, {serverTime}),
            bundle(head(7, 42, 5), 1, {std::string("\x7f\x7f", 2), serverTime}),
            userAuth.substr(0, 40)};
}

// A zip of these entries (name, content, Unix mode), built in memory.
std::string makeZip(const std::vector<std::tuple<std::string, std::string, unsigned>>& entries) {
    // The archive is written into a growable libzip buffer source, and the finished bytes are read
    // back from that source after the archive is closed. Entries keep the order of the vector,
    // which matters to seeds that place a file before its folder.
    zip_error_t error;
    zip_error_init(&error);
    std::string bytes;
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) return bytes;
    // Closing the archive drops its reference to the source. This extra one keeps the buffer alive
    // for the read below and is given back by the last zip_source_free.
    zip_source_keep(out);
    // ZIP_TRUNCATE starts a new archive; without it libzip would look for an existing one in the
    // empty buffer.
    if (zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &error)) {
        for (const auto& e : entries) {
            const std::string& name = std::get<0>(e);
            const std::string& data = std::get<1>(e);
            zip_int64_t idx = -1;
            // A trailing slash marks a folder entry, which has no content: the data of such a
            // tuple is ignored.
            if (!name.empty() && name.back() == '/') {
                idx = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_RAW);
            } else {
                // The last argument 0 leaves the bytes owned by the caller. libzip reads them only
                // in zip_close, so entries must stay unchanged until then; the reference parameter
                // ensures that they outlive the call.
                zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
                idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_RAW);
                // After a successful add the archive owns src; only a failed add leaves it to be
                // freed here.
                if (idx < 0) zip_source_free(src);
            }
            // Zip keeps the Unix mode in the upper 16 bits of the external attributes. For example
            // 0120777 is 0xA1FF and is stored as 0xA1FF0000; its file type bits are what make the
            // entry a symbolic link.
            if (idx >= 0) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, std::get<2>(e) << 16);
        }
        // The archive is really written at this point. A failed close leaves it open, so it must
        // be discarded to release it.
        if (zip_close(za) != 0) zip_discard(za);
    }
    // Size and content can be asked only now, as the buffer holds no archive before zip_close.
    zip_stat_t st;
    if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
        bytes.resize(static_cast<size_t>(st.size));
        zip_int64_t n = zip_source_read(out, &bytes[0], bytes.size());
        // A failed read gives -1 and so an empty string; a short read trims the string to what
        // arrived.
        bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
        zip_source_close(out);
    }
    zip_source_free(out);
    zip_error_fini(&error);
    return bytes;
}


// Big-endian fields of font tables.
std::string be16(int v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
// The high half goes first: 0x00010000 becomes the bytes 00 01 00 00.
std::string be32(uint32_t v) { return be16(static_cast<int>(v >> 16)) + be16(static_cast<int>(v & 0xFFFF)); }

// The smallest TrueType font FreeType opens: glyph 0 empty, glyph 1 (for
// "W" and U+4E2D) a square with a square hole, 1000 units per em.
std::string minimalTrueType() {
    // The glyph count ties several tables together: maxp and hhea state it, hmtx needs one pair
    // per glyph, and loca needs one offset more than there are glyphs. A new glyph means changing
    // all of them.
    const int n = 2;
    // The bounds are xMin 100, yMin 0, xMax 500, yMax 700 and must match the outer square in xs
    // and ys.
    std::string glyph = be16(2) + be16(100) + be16(0) + be16(500) + be16(700);  // two contours, bounds
    // The contours end at points 3 and 7, so points 0 to 3 are the outer square and 4 to 7 the
    // hole.
    glyph += be16(3) + be16(7) + be16(0);                                       // end points, no instructions
    // The flag 1 sets neither the short nor the repeat bits, so each coordinate below has to be a
    // full 16-bit difference.
    glyph += std::string(8, '\x01');                                            // every point on the curve
    // The outer square runs counter-clockwise and the inner one clockwise. The opposite directions
    // make the inner one a hole under the non-zero winding rule; with equal directions it would be
    // filled.
    const int xs[8] = {100, 500, 500, 100, 200, 200, 400, 400}, ys[8] = {0, 0, 700, 700, 100, 600, 600, 100};
    // TrueType stores each point as the difference from the one before, all x values first and
    // then all y values. The x values here give 100, 400, 0, -400, 100, 0, 200, 0.
    for (int i = 0, last = 0; i < 8; last = xs[i++]) glyph += be16(xs[i] - last);
    for (int i = 0, last = 0; i < 8; last = ys[i++]) glyph += be16(ys[i] - last);
    // The short loca format stores offsets divided by two, so a glyph must have an even length.
    // This one is 10 + 6 + 8 + 32 = 56 bytes and needs no filler now, but an edited glyph could.
    if (glyph.size() % 2) glyph += '\0';
    std::map<std::string, std::string> tables;
    // The field before the last is 0 and selects the short loca format, which the loca table below
    // relies on. The em size of 1000 sets the scale of the glyph's coordinates.
    tables["head"] = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0x000B) + be16(1000) +
                     std::string(16, '\0') + be16(0) + be16(0) + be16(600) + be16(800) + be16(0) + be16(8) + be16(2) +
                     be16(0) + be16(0);
    tables["hhea"] = be32(0x00010000) + be16(800) + be16(-200) + be16(0) + be16(600) + be16(0) + be16(0) + be16(600) +
                     be16(1) + be16(0) + be16(0) + std::string(8, '\0') + be16(0) + be16(n);
    // The 8 and the 2 are the largest point and contour counts of a glyph, so they must cover
    // glyph 1.
    tables["maxp"] = be32(0x00010000) + be16(n) + be16(8) + be16(2) + be16(0) + be16(0) + be16(2) + std::string(18, '\0');
    // A pair of advance and left bearing per glyph; the bearing of 100 for glyph 1 equals its
    // xMin.
    tables["hmtx"] = be16(600) + be16(0) + be16(600) + be16(100);
    // Format 4: "W" and U+4E2D to glyph 1, and the closing segment.
    const int starts[3] = {'W', 0x4E2D, 0xFFFF};
    // The length is 16 fixed bytes plus 8 for each of the 3 segments, 40 in all. The search fields
    // follow from the segment count: twice 3 is 6, the largest power of two within 3 gives 2 * 2 =
    // 4 with exponent 1, and 6 - 4 leaves 2.
    std::string sub = be16(4) + be16(16 + 3 * 8) + be16(0) + be16(6) + be16(4) + be16(1) + be16(2);
    // Each segment covers a single character, so the same list serves as the end codes here and as
    // the start codes after the two reserved bytes.
    for (int c : starts) sub += be16(c);
    sub += be16(0);
    for (int c : starts) sub += be16(c);
    // A glyph number is the code plus this delta, modulo 65536. For "W", 87, the delta is 65450,
    // and 87 + 65450 = 65537 wraps to 1. The closing segment uses delta 1, so 0xFFFF wraps to
    // glyph 0.
    for (int c : starts) sub += be16(c == 0xFFFF ? 1 : (1 - c) & 0xFFFF);
    // A range offset of 0 tells the reader to use the delta alone, with no glyph array behind the
    // segments.
    for (int i = 0; i < 3; ++i) sub += be16(0);
    // One subtable, for platform 3 and encoding 1 (Windows, Unicode BMP). It starts at offset 12,
    // after the 4-byte header and its single 8-byte record.
    tables["cmap"] = be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + sub;
    tables["glyf"] = glyph;
    // Glyph 0 lies between offsets 0 and 0, which makes it empty; glyph 1 lies between 0 and 28,
    // meaning 56 bytes in units of two.
    tables["loca"] = be16(0) + be16(0) + be16(static_cast<int>(glyph.size() / 2));
    // With 7 tables the search range is 16 * 4 = 64, its exponent 2 and the rest 7 * 16 - 64 = 48.
    // The constants 64 and 2 hold for 4 to 7 tables; an eighth table would need 128 and 3.
    std::string font = be32(0x00010000) + be16(static_cast<int>(tables.size())) + be16(64) + be16(2) +
                       be16(static_cast<int>(tables.size()) * 16 - 64);
    // Table data begins after the 12-byte header and one 16-byte directory record per table: 12 +
    // 7 * 16 = 124.
    size_t offset = 12 + tables.size() * 16;
    std::string body;
    // std::map yields the tags in sorted order, which the font directory requires.
    for (const auto& t : tables) {
        uint32_t sum = 0;
        // Tables start on 4-byte boundaries, and the checksum reads whole 4-byte words. The 6
        // bytes of loca get 2 zeros; the outer % 4 keeps an already aligned table from getting 4
        // more.
        std::string padded = t.second + std::string((4 - t.second.size() % 4) % 4, '\0');
        // The checksum is the sum of the big-endian words, and its overflow wraps in uint32_t as
        // the format defines.
        for (size_t i = 0; i < padded.size(); i += 4)
            sum += static_cast<uint32_t>(static_cast<uint8_t>(padded[i])) << 24 | static_cast<uint8_t>(padded[i + 1]) << 16 |
                   static_cast<uint8_t>(padded[i + 2]) << 8 | static_cast<uint8_t>(padded[i + 3]);
        // The record is made before body grows, so body.size() is still this table's own start.
        // The length recorded is the one without padding.
        font += t.first + be32(sum) + be32(static_cast<uint32_t>(offset + body.size())) +
                be32(static_cast<uint32_t>(t.second.size()));
        body += padded;
    }
    return font + body;
}

// An 8-pixel BDF font with a 1-bit "W".
std::string bitmapFont() {
    // The counts in the text must follow its lines: 4 properties, 1 character, and 8 bitmap rows
    // of one hex byte each for the 8 by 8 box. ENCODING 87 is the code of "W".
    return "STARTFONT 2.1\nFONT -fuzz-bits-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
           "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 4\nFONT_ASCENT 8\nFONT_DESCENT 0\n"
           "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\n"
           "STARTCHAR W\nENCODING 87\nSWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n"
           "F0\n0F\nAA\n55\n81\n42\n24\n18\nENDCHAR\nENDFONT\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    eng::setLogEnabled(false);
    // Set before any record is made, to the same 42 and 5 that the fixtures use in head(7, 42, 5).
    LuaCppGlobal::getInstance()->setHashKey(42);
    LuaCppGlobal::getInstance()->setServerId(5);
    const std::string root = argv[1];

    const std::string replies = dirOf(root, "reply_decoding");
    int n = 0;
    // The number is the position in testReplies, giving test-0 to test-7.
    for (const std::string& r : testReplies()) write(replies, "test-" + std::to_string(n++), r);
    std::vector<std::string> all;
    // Each reply kind is made with its default values and written by its own writeWire, so a new
    // table entry yields a seed by itself. The packets are also collected for the bundle below.
    for (const ResponseCode* c : allResponseCodes()) {
        auto rec = c->make();
        ByteBuffer* buf = rec->buffer();
        rec->record().writeWire(buf);
        // The length is passed explicitly because packets contain zero bytes.
        std::string packet(buf->getBuffer(), static_cast<size_t>(buf->getLength()));
        write(replies, std::string("code-") + c->name, packet);
        all.push_back(packet);
    }
    write(replies, "bundle-of-all", bundle(head(7, 42, 5), 1, all));

    const std::string requests = dirOf(root, "request_encoding");
    const std::string records = dirOf(root, "record_deserialize");
    // record_deserialize inputs start with the index of their record in the
    // table of built kinds.
    const std::vector<const RequestKind*> built = allRequestKinds();
    // Gives the position in the table as one byte, not the kind itself. A kind that the table
    // lacks falls back to byte 0, so its JSON is paired with the first record.
    auto selector = [&](int kind) {
        for (size_t i = 0; i < built.size(); ++i)
            if (built[i]->kind == kind) return std::string(1, static_cast<char>(i));
        return std::string(1, '\0');
    };
    for (const RequestKind* k : built) {
        std::string json = k->make()->record().Serialize();
        // The first byte here is the kind plus one, unlike the table position used for records.
        // Raw requests of kind -1 thus become byte 0, kind 0 becomes 1 and kind 139 becomes 140.
        write(requests, std::string("kind-") + k->name, std::string(1, static_cast<char>(k->kind + 1)) + json);
        write(records, std::string("kind-") + k->name, selector(k->kind) + json);
    }
    // The unit tests' request texts: Chinese text, cut texts, arrays, bad JSON.
    const std::vector<std::pair<int, std::string>> texts = {
        {0, R"({"szAccount":"玩家一","szPassMd5Str":"0123456789abcdef0123456789abcdef","fclientver":300})"},
        {1, R"({"tokencheck":[1,2,3,4,5],"idtype":7,"account":"acc","playername":"名字","dwOnlyID":4294967295})"},
        {9, R"({"playerinfo":{"szName":"x","Feature":{"sex":1,"weapon":70000}},"szCountry":"c"})"},
        {14, R"({"head":{"dwOnlyID":1},"szName":"一二三四五六七八九十","nErrorCode":-1})"},
        {139, R"(/* comment */ {"szCode":"ABCDEFGH", "unknown":[{}]})"},
        {-1, R"({"raw":true})"},
        {0, R"({"szAccount":)"},
        {0, R"([1,2,3])"},
        // Not JSON, with a line end before a secret's colon: the mask's text path.
        {0, "{\"dwHashKey\"\n:42,\"szAccount\":"},
    };
    n = 0;
    for (const auto& t : texts) {
        // The same text goes to both corpora under one number, each with its own kind of leading
        // byte.
        write(requests, "test-" + std::to_string(n), std::string(1, static_cast<char>(t.first + 1)) + t.second);
        write(records, "test-" + std::to_string(n), selector(t.first) + t.second);
        ++n;
    }
    // A table recipe whose value for kind 0 is a real that cjson writes as
    // a whole number (14 digits round its fraction away): the text's reader
    // takes it as an integer, and so must the table's.
    write(requests, "table-real-written-whole",
          std::string("\x01\xff\x7e\x61\x65\x2b\x31\x00\x00\x1b\x61\x61\xa7\x42\x28", 15));

    // Update packages: a good one, and the entries the updater refuses.
    const std::string packages = dirOf(root, "package_unpack");
    // The modes include the file type bits: 040755 is a folder and 0100644 a regular file.
    write(packages, "good", makeZip({{"luaEnter/", "", 040755}, {"luaEnter/main.lua", "return 1", 0100644},
                                     {"res/a.txt", std::string(3000, 'a'), 0100644}}));
    // A harmless entry comes first, so the refusal is met only after there has been something to
    // unpack.
    write(packages, "slip", makeZip({{"ok.txt", "ok", 0100644}, {"../evil.txt", "x", 0100644}}));
    // The content of a symbolic link entry is its target path.
    write(packages, "symlink", makeZip({{"link", "/etc/passwd", 0120777}}));
    // The file comes before the entry of one of its parent folders, so that folder may already
    // exist when its own entry is reached.
    write(packages, "nested", makeZip({{"a/b/c/d.txt", "d", 0100644}, {"a/b/", "", 040755}}));
    // Pictures: a few small 8-bit RGBA PNGs (opaque, transparent, one pixel).
    const std::string pictures = dirOf(root, "picture_decode");
    // Each picture is one row taller than wide: 1 by 2, 3 by 4 and 16 by 17.
    for (int side : {1, 3, 16}) {
        eng::Image img;
        img.width = side;
        img.height = side + 1;
        img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
        // The values wrap at 256 and run through the alpha bytes too. For side 1 the first pixel
        // is 1, 38, 75, 112.
        for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i * 37 + side);
        std::string png;
        if (eng::encodePng(img, png)) write(pictures, "png-" + std::to_string(side), png);
    }
    // The other kinds the decoder converts: 16-bit, palette (with tRNS, and
    // at 2 bits), grey at low depths, interlaced.
    struct Kind {
        // The name becomes part of the file name, so it must differ between kinds and from the
        // side numbers used above.
        const char* name;
        int type, depth;
        bool interlaced;
    };
    for (Kind k : {Kind{"rgb16", PNG_COLOR_TYPE_RGB, 16, false}, Kind{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
                   Kind{"grey16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false}, Kind{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
                   Kind{"palette2", PNG_COLOR_TYPE_PALETTE, 2, true}, Kind{"grey1", PNG_COLOR_TYPE_GRAY, 1, false}}) {
        testutil::PngPicture picture;
        picture.width = 5;
        picture.height = 3;
        picture.colorType = k.type;
        picture.bitDepth = k.depth;
        picture.interlaced = k.interlaced;
        // The largest sample for the depth: 1 for 1 bit, 3 for 2 bits, 65535 for 16 bits.
        const int max = (1 << k.depth) - 1;
        // One sample per channel and pixel. The remainder keeps each within the depth; at 2 bits
        // the sequence is 0, 3, 2, 1 and repeats, so palette indexes stay inside the palette built
        // below.
        for (int i = 0; i < picture.width * picture.height * testutil::pngChannels(k.type); ++i)
            picture.samples.push_back(static_cast<uint16_t>((i * 40503) % (max + 1)));
        if (k.type == PNG_COLOR_TYPE_PALETTE) {
            // The palette has max + 1 entries, 4 or 256, so every possible index has a colour. The
            // red value wraps at 256: entry 6 gives 300 and is stored as 44.
            for (int i = 0; i <= max; ++i)
                picture.palette.push_back(png_color{static_cast<png_byte>(i * 50), static_cast<png_byte>(255 - i), 7});
            // Only the first two entries get an alpha value; PNG treats palette entries beyond the
            // tRNS list as opaque.
            picture.paletteAlpha = {0, 128};
        }
        std::string png = testutil::writePng(picture);
        if (!png.empty()) write(pictures, std::string("png-") + k.name, png);
    }
    // XML: a layout file, entities, CDATA, and a broken one.
    const std::string xml = dirOf(root, "xml_parse");
    // Mixes both quote styles for attributes and puts an element inside running text.
    write(xml, "layout", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu title=\"Main\">\n"
                         "  <item id=\"1\" x='3'>Start</item>\n  <item id=\"2\">Quit <b>now</b></item>\n</menu>\n");
    // The entity holds a character reference and another entity, and is used both in an attribute
    // and in text.
    write(xml, "entities", "<!DOCTYPE a [<!ENTITY e \"&#x4e2d;&amp;\">]><a v=\"&e;&#9;\">&e;&lt;&gt;&quot;</a>");
    write(xml, "cdata", "<a><!-- c --><![CDATA[<x>&]]><?pi data?><b/>\xe6\x96\x87</a>");
    // The inner element is never closed, so the closing tag does not match the open one.
    write(xml, "broken", "<a><b></a>");
    // Tables for the writers: the bytes are read as the shape of a tree (see
    // xml_serialize_fuzz.cpp); these give a few names, texts and children.
    const std::string tables = dirOf(root, "xml_serialize");
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside this literal; as a plain C string it would end at
    // the first one.
    write(tables, "small", ("\x01\x04hero\x02\x02lv\x00\x0c\x02id\x03\x02a&\x02\x01\x01\x04skil\x00\x00\x05\x03\x03<x>"s));
    write(tables, "cjk", "\x01\x06\xe8\x8b\xb1\xe9\x9b\x84\x01\x03\xe7\xad\x89\x00\x08\x01\x07\x03\x06\xe6\x9d\x8e\xe5\x9b\x9b");
    write(tables, "self", "\x01\x01a\x00\x03\x00\x01\x01\x01b\x00\x01\x00"s);
    // Fonts: a style header, a text, then the font file (see font_render_fuzz.cpp).
    const std::string fonts = dirOf(root, "font_render");
    // The eight header bytes follow the order in which font_render_fuzz.cpp reads data[0] to
    // data[7]: blur 2, offset 3 and -3, and box side 160 are fixed. The text length is a single
    // byte, so a text must stay within 255 bytes.
    auto fontSeed = [](int sizeByte, int flags, int stroke, const std::string& text, const std::string& font) {
        std::string header{static_cast<char>(sizeByte), static_cast<char>(flags), static_cast<char>(stroke), 2, 3,
                           static_cast<char>(-3), static_cast<char>(160), static_cast<char>(text.size())};
        return header + text + font;
    };
    // The target uses the size byte modulo 48 plus 1, so 23 means size 24, and it halves the
    // stroke byte, so 4 means 2.0. The text uses both characters that the font maps.
    write(fonts, "truetype", fontSeed(23, 1 | 4, 4, "WW\nW\xE4\xB8\xAD", minimalTrueType()));
    // Flags 64 and 128 switch on the box, 160 wide and high, which the first seed leaves at 0.
    write(fonts, "truetype-shadow", fontSeed(40, 2 | 8 | 64 | 128, 0, "W W W W", minimalTrueType()));
    // Size byte 7 asks for size 8, the pixel size of the bitmap font.
    write(fonts, "bitmap", fontSeed(7, 1, 2, "WWW", bitmapFont()));
    // The directory of this font ends at byte 124, so 100 bytes stop inside its sixth record,
    // before any table data.
    write(fonts, "cut-short", fontSeed(15, 0, 0, "W", minimalTrueType().substr(0, 100)));
    // A glyph placed left of the image's first column on its first row: the
    // copy once formed a pointer before the mask.
    write(fonts, "glyph-left-of-the-image", std::string(
        "\x0f\x44\x46\x17\x05\x04\x02\x03\xfd\xa0\x07\x57\x57\x0a\x57\xe4\xb8\xad\x00\x01\x00\x00\x4d\x69"
        "\x6e\x67\xf9\xf9\xf9\xf9\xf9\xf9\x6f\x70\x66\x72\x63\x61\x62\x73\x64\x66\x00\x00\x07\x00\x40\x00"
        "\x1c\x02\x00\x30\x63\x6d\x61\x70\x9c\x14\xb2\xbd\x00\x00\x00\x00\x7c\x00",
        66));
    // A bitmap glyph of width 0 with rows: nothing to copy, and no first byte.
    write(fonts, "empty-glyph-with-rows", std::string(
        "\x07\x01\x02\x02\x03\xfd\xa0\x03\x57\x57\x57\x53\x54\x41\x52\x54\x46\x4f\x4e\x54\x20\x32\x2e\x31"
        "\x0a\x46\x4f\x4e\x54\x20\x2d\x66\x75\x7a\x73\x62\x2d\x69\x2d\x7a\x74\x6d\x65\x64\x69\x75\x6d\x2d"
        "\x72\x2d\x6e\x6f\x72\x6d\x61\x6c\x2d\x2d\x38\x2d\x38\x30\x2d\x37\x35\x2d\x37\x35\x2d\x63\x2d\x38"
        "\x30\x2d\x69\x73\x6f\x31\x30\x36\x34\x36\x2d\x31\x0a\x53\x49\x5a\x45\x20\x38\x20\x37\x35\x20\x37"
        "\x35\x0a\x46\x4f\x4e\x54\x42\x4f\x55\x4e\x44\x49\x4e\x47\x42\x4f\x58\x20\x38\x20\x38\x20\x30\x20"
        "\x30\x0a\x53\x54\x41\x52\x54\x50\x52\x4f\x50\x45\x52\x54\x49\x45\x53\x20\x34\x0a\x46\x4f\x4e\x54"
        "\x5f\x41\x53\x43\x45\x4e\x54\x20\x38\x0a\x46\x4f\x4e\x54\x5f\x44\x45\x53\x43\x45\x4e\x54\x20\x30"
        "\x0a\x43\x48\x41\x52\x53\x45\x54\x5f\x52\x45\x47\x49\x53\x54\x52\x59\x20\x22\x49\x53\x4f\x31\x30"
        "\x36\x34\x36\x22\x0a\x43\x48\x41\x52\x53\x45\x54\x5f\x45\x4e\x43\x4f\x44\x49\x4e\x47\x20\x22\x31"
        "\x22\x0a\x45\x4e\x44\x50\x52\x4f\x50\x45\x52\x54\x49\x45\x53\x0a\x43\x48\x41\x52\x53\x20\x31\x0a"
        "\x53\x54\x41\x52\x54\x43\x48\x41\x52\x20\x57\x0a\x45\x4e\x43\x4f\x44\x49\x4e\x47\x20\x38\x37\x0a"
        "\x53\x57\x49\x44\x54\x48\x20\x31\x30\x30\x30\x20\x30\x0a\x44\x57\x49\x44\x54\x48\x20\x38\x20\x30"
        "\x0a\x42\x42\x58\x20\x3a\x20\x38\x20\x30\x20\x30\x0a\x42\x49\x54\x4d\x41\x50\x0a\x46\x30\x0a\x30"
        "\x46\x0a\x41\x41\x0a\x35\x35\x0a\x38\x31\x0a\x34\x32\x0a\x32\x34\x0a\x31\x38\x0a\x45\x4e\x44\x43"
        "\x48\x41\x52\x0a\x45\x4e\x44\x46\x4f\x4e\x54\x0a",
        348));
    // WebSocket streams: bound selector, cut seed, then a server's frames.
    const std::string ws = dirOf(root, "ws_reassembly");
    // 0x81 is a final frame with the text opcode.
    const std::string fin = "\x81";
    // The close frame carries 5 bytes: status 0x03E8, which is 1000, and a reason. The literal is
    // split before "bye" because b is a hex digit and would be read as part of the escape.
    write(ws, "text-and-close", std::string("\x02\x07") + fin + "\x05Hello" + std::string("\x88\x05\x03\xe8" "bye", 7));
    // A text starts unfinished with 0x01, a ping comes in between, and 0x80 brings the final
    // piece; an empty pong ends the stream.
    write(ws, "fragments-ping-between", std::string("\x07\x03\x01\x03Hel\x89\x01p\x80\x02lo\x8a\x00", 16));
    // The three bytes of U+20AC are divided two and one between the frames, so neither frame is
    // valid UTF-8 alone.
    write(ws, "utf8-split", std::string("\x04\x00\x01\x02\xe2\x82\x80\x01\xac", 9));
    // Length code 126 is followed by a 16-bit length, 0x0080 or 128, and code 127 by a 64-bit one,
    // here only 2.
    write(ws, "lengths-16-and-64", std::string("\x07\x09\x82\x7e\x00\x80", 6) + std::string(128, 'b') +
                                       std::string("\x82\x7f\x00\x00\x00\x00\x00\x00\x00\x02zz", 12));
    // The high bit of 0x85 announces a mask and its 4 key bytes, which the protocol forbids in
    // frames from a server.
    write(ws, "masked-by-the-server", std::string("\x03\x00\x81\x85\x01\x02\x03\x04Hello", 11));
    // The status is 0x1388, 5000, just above the highest range the protocol assigns, which ends at
    // 4999.
    write(ws, "close-codes", std::string("\x03\x05\x88\x02\x13\x88", 6));
    // The header announces 2 to the power of 62 bytes and nothing follows. The top bit of the
    // length is clear, so the number is well formed and only its size stands out.
    write(ws, "huge-header", std::string("\x01\x05\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 12));
    write(ws, "url", std::string("\x00\x00wss://[::1]:8443/chat?room=1", 31));
    // Version files (version_list_fuzz.cpp): as served, with end marks,
    // empty pieces and sizes that are no sizes.
    const std::string versions = dirOf(root, "version_list");
    write(versions, "three-lines", "1.0.2&1.5&0&0\n1.0.3&2.25&1&0\n#\n");
    write(versions, "empty-pieces", "&&2.0&&10\n\n1&&7\n");
    // Besides nan, 1e39 is a valid number for a double but beyond the range of a 32-bit float.
    write(versions, "nan", "v1&nan&0&0\nv2&1e39&1&0\n#");
    // Hexadecimal forms that strtod accepts: -0x10 is -16 and 0x1p3 is 8.
    write(versions, "negative-hex", "v1&-0x10&0&0\nv2&0x1p3&1&1\n");
    // Settings files (settings_file_fuzz.cpp): hostile values for the rows.
    const std::string settings = dirOf(root, "settings_file");
    // The blanks before -1 matter: the strtoul family skips them and wraps the negative number to
    // a huge unsigned one. 1e400 is beyond the range of a double, and other rows hold a value of
    // an unexpected type.
    write(settings, "hostile",
          "{\"update.maxEntries\":\" -1\",\"update.maxUnpackedBytes\":\"\\t-1\",\"files.maxReadBytes\":1e400,"
          "\"log.level\":7,\"net.strictRequests\":\"yes\",\"7SoundSwitch\":true,\"http.timeoutSeconds\":\"0x10\"}");
    write(settings, "nested", "{\"a\":{\"b\":[1,2,{\"c\":null}]},\"update.publicKey\":\"\"}");
    write(settings, "not-json", "{\"update.maxEntries\":");
    // Capture lines after the first (capture_line_fuzz.cpp).
    const std::string captures = dirOf(root, "capture_line");
    // In the reply the bytes d2 04 are 1234 in little-endian order, the number that texts gives
    // for i64Time.
    write(captures, "server-time",
          "{\"kind\":52,\"json\":\"{}\",\"packet\":\"02140700000009000000ffffffff\",\"status\":200,"
          "\"reply\":\"0215070000000900000001000000d2040000000000000\",\"decoded\":true,"
          "\"texts\":[{\"0215\":\"{\\\"i64Time\\\":\\\"1234\\\"}\"}]}\n");
    // The hex 7b7d is the text {}, sent and answered raw under kind -1. The second line is a
    // failed exchange, with status -1 and an empty reply.
    write(captures, "raw-and-failed",
          "{\"kind\":-1,\"packet\":\"7b7d\",\"status\":200,\"reply\":\"7b7d\",\"decoded\":true,\"texts\":[]}\n"
          "{\"kind\":3,\"packet\":\"0303\",\"status\":-1,\"reply\":\"\",\"decoded\":false,\"texts\":[]}\n");
    // Stub files (stub_line_fuzz.cpp).
    const std::string stubs = dirOf(root, "stub_line");
    // A comment line and an empty line stand among the stubs, and the 64-bit time is given as a
    // string.
    write(stubs, "store",
          "# a store purchase\n{\"request\":\"0404\",\"reply\":\"0404\",\"json\":{\"nItemID\":30201,\"nBigType\":2}}\n\n"
          "{\"request\":\"0214\",\"reply\":\"0215\",\"json\":{\"i64Time\":\"1700000000\"}}\n");
    // The same request as in the store seed, but with a fraction where that one has a whole
    // number.
    write(stubs, "refused", "{\"request\":\"0404\",\"reply\":\"0404\",\"json\":{\"nItemID\":1.5}}\n");
    // Names asked of a published update site (site_file_fuzz.cpp).
    const std::string site = dirOf(root, "site_file");
    const char* const names[] = {"version.txt", "../outside.txt", "link.txt", "same.txt", "pipe.txt",
                                 "sub/inner.txt", "sub", ".hidden", ".", "..", "%2e%2e/outside.txt"};
    int named = 0;
    // The asked name is the content of the seed; the file itself is numbered, since names such as
    // "../outside.txt" or "." cannot serve as file names in this folder.
    for (const char* name : names) write(site, "name-" + std::to_string(named++), name);
    // Code that treats the name as a C string sees only version.txt, while the full string goes on
    // with a path that leaves the folder.
    static const char withNul[] = "version.txt\0/../outside.txt";
    // sizeof counts the literal's closing zero as well, so 1 is taken off; the zero in the middle
    // stays.
    write(site, "nul", std::string(withNul, sizeof withNul - 1));
    // One line taller than the largest picture (a huge size, glyphs of no width).
    write(fonts, "line-taller-than-the-picture", std::string(
        "\x17\x05\x04\x02\x03\xfd\xa0\x07\x57\x57\x0a\x57\xe4\xb8\xad\x00\x01\x00\x00\x00\x07\x00\x40\x00"
        "\x02\x00\x30\x63\x6d\x61\x70\x9c\x14\xb2\xbd\x00\x00\x00\x7c\x00\x00\x00\x34\x67\x6c\x79\x66\x06"
        "\xbd\x04\x5d\x00\x00\x00\xb0\x00\x00\x00\x38\x68\x65\x61\x64\x61\x76\x44\x05\x00\x00\x00\xe8\x00"
        "\x00\x00\x36\x68\x68\x65\x61\x05\x7a\x01\x93\x00\x00\x01\x20\x00\x00\x00\x24\x68\x6d\x74\x78\x04"
        "\xb0\x00\x64\x00\x00\x01\x44\x00\x00\x00\x08\x6c\x6f\x63\x61\x00\x1c\x00\x00\x00\x00\x01\x4c\x00"
        "\x00\x00\x06\x6d\x61\x78\x70\x00\x05\x00\x0a\x00\x00\x01\x54\x00\x00\x00\x22\x00\x00\x00\x01\x00"
        "\x03\x00\x01\x00\x00\x00\x0c\x00\x04\x00\x28\x00\x00\x00\x06\x00\x04\x00\x01\x00\x02\x00\x57\x4e"
        "\x2d\xff\xff\x00\x00\x00\x57\x4e\x2d\xff\xff\xff\xaa\xb1\xd4\x00\x01\x00\x00\x00\x00\x00\x00\x00"
        "\x02\x30\x36\x34\x36\x22\x0a\x43\x48\x41\x52\x53\x45\x54\x5f\x45\x4e\x43\x4f\x44\x49\x4e\x47\x20"
        "\x22\x31\x22\x0a\x45\x4e\x44\x50\x52\x4f\x50\x45\x52\x54\x49\x45\x53\x0a\x43\x48\x41\x53\x52\x20"
        "\x31\x0a\x53\x54\x41\x52\x54\x43\x48\x41\x52\x20\x57\x01\x01\x01\x01\x00\x64\x01\x90\x00\x00\xfe"
        "\x70\x00\x64\x00\x00\x00\xc8\x00\x00\x00\x00\x00\x00\x02\xbc\x00\x00\xfd\xa8\x01\xf4\x00\x00\xfe"
        "\x0c\x00\x01\x00\x00\x00\x01\x00\x00\x03\x00\x01\x00\x00\x00\x0c\x00\x04\x00\x28\x00\x00\x00\x06"
        "\x00\x04\x00\x01\x00\x02\x00\x57\x4e\x2d\xff\xff\x00\x00\x00\x57\x4e\x2d\xff\xff\xff\xaa\xb1\xd4"
        "\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x30\x36\x34\x36\x22\x0a\x43\x48\x41\x52\x53\x45\x54\x5f"
        "\x45\x4e\x43\x4f\x44\x49\x4e\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00",
        391));
    return 0;
}
