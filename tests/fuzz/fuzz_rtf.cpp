// libFuzzer target for the RTF reader: any bytes must give an answer without a
// crash, a hang or a leak, and never more text than there were bytes.
#include "core/RtfReader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray rtf(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> text = rtfToPlainText(rtf);
    if (text && text->size() > rtf.size())
        __builtin_trap();
    return 0;
}
