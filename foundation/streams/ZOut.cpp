// ZOut: the console stream, with an optional sink that takes its bytes
// instead of the standard output.
#include "foundation/streams/ZOut.h"

#include <atomic>
#include <cstdio>

ZOut zout;

namespace {

// Swapped atomically: a sink may be installed while another thread writes.
std::shared_ptr<ZConsoleSink>& installed_sink()
{
    static std::shared_ptr<ZConsoleSink> sink;
    return sink;
}

} // namespace

std::shared_ptr<ZConsoleSink> console_sink()
{
    return std::atomic_load(&installed_sink());
}

void set_console_sink(std::shared_ptr<ZConsoleSink> sink)
{
    std::atomic_store(&installed_sink(), std::move(sink));
}

bool ZOut::write(const void* bytes, int length)
{
    if (!bytes || length <= 0)
        return true;
    if (const std::shared_ptr<ZConsoleSink> sink = console_sink()) {
        sink->write(static_cast<const char*>(bytes), length);
        return true;
    }
    std::fwrite(bytes, 1, size_t(length), stdout);
    return true;
}

void ZLineSink::write(const char* bytes, int length)
{
    int start = 0;
    for (int i = 0; i < length; ++i) {
        if (bytes[i] != '\n')
            continue;
        pending.write(bytes + start, i - start);
        const ZString line = pending;
        pending = ZString();
        handle_line(line);
        start = i + 1;
    }
    pending.write(bytes + start, length - start);
}
