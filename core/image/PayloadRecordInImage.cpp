// Where the record lies in a program image, and writing it there: for the
// image assembly and the tests. A file of its own, so that the installer,
// which only decodes its own record, does not take the PE reader with it.
#include "core/image/PayloadRecord.h"

#include "core/image/PeImage.h"

#include <algorithm>

std::size_t PayloadRecordOffset(const std::vector<std::uint8_t>& program) {
    const PeInfo pe = ParsePe(program);
    for (const PeSection& section : pe.sections) {
        if (section.name != kPayloadRecordSection)
            continue;
        if (section.rawSize < kPayloadRecordSize || section.virtualSize < kPayloadRecordSize ||
            section.RawEnd() > program.size())
            throw PayloadRecordError(std::string("the section ") + kPayloadRecordSection +
                                     " is too small for the payload record");
        return section.rawOffset;
    }
    throw PayloadRecordError(std::string("the program image has no section ") + kPayloadRecordSection);
}

void WritePayloadRecord(std::vector<std::uint8_t>& program, const PayloadRecord& record) {
    const std::size_t at = PayloadRecordOffset(program);
    if (!std::equal(std::begin(kPayloadRecordMagic), std::end(kPayloadRecordMagic), program.begin() + at))
        throw PayloadRecordError(std::string("the section ") + kPayloadRecordSection + " holds no payload record");
    const PayloadRecordBytes bytes = EncodePayloadRecord(record);
    std::copy(bytes.begin(), bytes.end(), program.begin() + at);
}
