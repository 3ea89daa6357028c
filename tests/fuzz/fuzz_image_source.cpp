// libFuzzer target for imageSource: any text must give an answer without a crash,
// and an answer is a non-empty piece of the text without quotation marks.
#include "core/ImageSource.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> source = imageSource(html);
    if (source && (source->isEmpty() || source->contains(u'"') || source->contains(u'\'') || !html.contains(*source)))
        __builtin_trap();
    return 0;
}
