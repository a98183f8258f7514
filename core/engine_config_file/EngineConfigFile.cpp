/*
 * Turns the token stream of a configuration file into a tree of entries and looks entries up in
 * that tree. Parse pulls words and texts in order from a Reader, which alone tracks the position,
 * and keeps a stack of open sections in place of recursion. The first error ends the parse with a
 * message and an offset. Find then walks a finished tree, one name per level.
 */
#include "EngineConfigFile.h"

#include "CaseFold.h"

namespace engine_config_file {

namespace {

enum Token : std::uint16_t {
    kOpenChildren = 1,
    kCloseChildren = 2,
    kEntry = 3,
    kValue = 4,
};
enum Kind : std::uint16_t {
    kSection = 0,
    kParameter = 1,
};

// A cursor that never passes the end: position_ stays at or below size_, and a read that fails
// leaves it where it was.
class Reader {
  public:
    Reader(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return position_ == size_; }
    size_t Position() const { return position_; }
    bool Word(std::uint16_t* word) {
        // Subtracting cannot wrap, because position_ never exceeds size_; adding 2 to the position
        // could.
        if (size_ - position_ < 2)
            return false;
        *word = static_cast<std::uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
        position_ += 2;
        return true;
    }
    bool Text(std::string* text) {
        for (size_t end = position_; end < size_; ++end) {
            if (data_[end] == 0) {
                text->assign(reinterpret_cast<const char*>(data_ + position_), end - position_);
                position_ = end + 1;
                return true;
            }
        }
        return false;
    }

  private:
    const std::uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

ParseResult Parse(const std::uint8_t* data, size_t size) {
    ParseResult result;
    Reader reader(data, size);
    // The open sections, innermost last. Each is the last child of the one
    // before it, and only the innermost grows, so the pointers stay valid.
    std::vector<Entry*> open;
    // Builds a fresh result, so the sections read before the error are dropped and no caller sees
    // half a tree.
    auto fail = [&](const char* error, size_t offset) {
        ParseResult failed;
        failed.error = error;
        failed.offset = offset;
        return failed;
    };

    if (size == 0)
        return fail("empty file", 0);
    while (!reader.AtEnd()) {
        const size_t tokenStart = reader.Position();
        std::uint16_t token = 0;
        if (!reader.Word(&token))
            return fail("truncated token", tokenStart);
        if (token == kCloseChildren) {
            if (open.empty())
                return fail("end of children without a section", tokenStart);
            open.pop_back();
            continue;
        }
        if (token != kEntry)
            return fail("unexpected token", tokenStart);

        Entry entry;
        std::uint16_t kind = 0;
        if (!reader.Word(&kind))
            return fail("truncated entry kind", tokenStart);
        if (kind != kSection && kind != kParameter)
            return fail("unknown entry kind", tokenStart);
        if (!reader.Text(&entry.name))
            return fail("unterminated name", tokenStart);
        if (entry.name.empty())
            return fail("empty name", tokenStart);

        // The word after the name is consumed here, so the loop's top meets only entries and ends
        // of children. For the bytes 03 00 00 00 41 00 01 00 02 00, the name "A" ends at 6, the
        // word at 6 opens its children, and the next round reads the 2 at offset 8 and closes it.
        const size_t nextStart = reader.Position();
        std::uint16_t next = 0;
        if (!reader.Word(&next))
            return fail("entry without children or value", nextStart);
        if (kind == kParameter) {
            if (open.empty())
                return fail("parameter outside a section", tokenStart);
            if (next != kValue)
                return fail("parameter without value", nextStart);
            entry.isSection = false;
            if (!reader.Text(&entry.value))
                return fail("unterminated value", nextStart);
            open.back()->children.push_back(std::move(entry));
            continue;
        }
        if (next != kOpenChildren)
            return fail("section without children", nextStart);
        // With 32 sections open, a 33rd is refused; parameters are not counted, as they never go
        // on the stack.
        if (static_cast<int>(open.size()) >= kMaxDepth)
            return fail("sections nested too deeply", tokenStart);
        std::vector<Entry>& siblings = open.empty() ? result.sections : open.back()->children;
        siblings.push_back(std::move(entry));
        open.push_back(&siblings.back());
    }
    if (!open.empty())
        return fail("section not closed", size);
    result.ok = true;
    return result;
}

// Where siblings share a name, the first one decides and later ones are not tried, even if the
// rest of the path exists only there. An empty path gives nullptr. The result points into
// `sections`, so it lasts only while that tree is unchanged.
const Entry* Find(const std::vector<Entry>& sections, const std::vector<std::string>& path) {
    const std::vector<Entry>* level = &sections;
    const Entry* found = nullptr;
    for (const std::string& name : path) {
        found = nullptr;
        for (const Entry& entry : *level) {
            if (EqualsIgnoringCase(entry.name, name)) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr)
            return nullptr;
        level = &found->children;
    }
    return found;
}

}  // namespace engine_config_file
