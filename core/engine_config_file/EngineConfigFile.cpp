#include "core/engine_config_file/EngineConfigFile.h"

#include "core/text/CaseFold.h"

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
            open.back()->childrenEnd = tokenStart;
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
            entry.valueOffset = reader.Position();
            if (!reader.Text(&entry.value))
                return fail("unterminated value", nextStart);
            entry.valueLength = entry.value.size();
            open.back()->children.push_back(std::move(entry));
            continue;
        }
        if (next != kOpenChildren)
            return fail("section without children", nextStart);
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

bool SameContent(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].isSection != b[i].isSection || a[i].value != b[i].value ||
            !SameContent(a[i].children, b[i].children))
            return false;
    }
    return true;
}

namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t word) {
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
    out.push_back(static_cast<std::uint8_t>(word >> 8));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// The tokens of `sections` nested one in the other, the parameter innermost.
std::vector<std::uint8_t> NestedTokens(const std::vector<std::string>& sections,
                                       const std::string& name,
                                       const std::string& value) {
    std::vector<std::uint8_t> out;
    for (const std::string& section : sections) {
        PutWord(out, kEntry);
        PutWord(out, kSection);
        PutText(out, section);
        PutWord(out, kOpenChildren);
    }
    PutWord(out, kEntry);
    PutWord(out, kParameter);
    PutText(out, name);
    PutWord(out, kValue);
    PutText(out, value);
    for (size_t i = 0; i < sections.size(); ++i)
        PutWord(out, kCloseChildren);
    return out;
}

}  // namespace

Edited SetParameter(const std::uint8_t* data,
                    size_t size,
                    const std::vector<std::string>& sectionPath,
                    const std::string& name,
                    const std::string& value) {
    Edited edited;
    auto refuse = [&](const char* error) {
        edited.error = error;
        return edited;
    };
    auto hasZero = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (sectionPath.empty())
        return refuse("a parameter needs a section");
    if (name.empty() || hasZero(name) || hasZero(value))
        return refuse("a name is empty, or a name or the value holds a zero byte");
    for (const std::string& section : sectionPath) {
        if (section.empty() || hasZero(section))
            return refuse("a section name is empty or holds a zero byte");
    }
    const ParseResult parsed = Parse(data, size);
    if (!parsed.ok)
        return refuse("the file does not parse");

    // The deepest section of the path that is there.
    const std::vector<Entry>* level = &parsed.sections;
    const Entry* deepest = nullptr;
    size_t found = 0;
    for (; found < sectionPath.size(); ++found) {
        const Entry* next = nullptr;
        for (const Entry& entry : *level) {
            if (entry.isSection && EqualsIgnoringCase(entry.name, sectionPath[found])) {
                next = &entry;
                break;
            }
        }
        if (next == nullptr)
            break;
        deepest = next;
        level = &next->children;
    }
    size_t at = size, removed = 0;
    std::vector<std::uint8_t> inserted;
    const Entry* parameter = nullptr;
    if (found == sectionPath.size()) {
        for (const Entry& entry : deepest->children) {
            if (EqualsIgnoringCase(entry.name, name)) {
                if (entry.isSection)
                    return refuse("the parameter's name is a section's there");
                parameter = &entry;
                break;
            }
        }
    }
    if (parameter != nullptr) {
        at = parameter->valueOffset;
        removed = parameter->valueLength;
        inserted.assign(value.begin(), value.end());
    } else {
        if (deepest != nullptr)
            at = deepest->childrenEnd;
        inserted =
            NestedTokens({sectionPath.begin() + static_cast<std::ptrdiff_t>(found), sectionPath.end()}, name, value);
    }
    edited.data.reserve(size - removed + inserted.size());
    edited.data.insert(edited.data.end(), data, data + at);
    edited.data.insert(edited.data.end(), inserted.begin(), inserted.end());
    edited.data.insert(edited.data.end(), data + at + removed, data + size);
    edited.ok = true;
    return edited;
}

}  // namespace engine_config_file
