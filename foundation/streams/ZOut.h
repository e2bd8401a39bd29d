#pragma once
// ZOut: the console stream. Bytes go to the installed console sink when there
// is one, else to the standard output.

#include "foundation/text/ZString.h"
#include "foundation/streams/ZWStream.h"

#include <memory>

// Where the console's bytes go when a sink is installed.
class ZConsoleSink {
public:
    virtual ~ZConsoleSink() = default;
    virtual void write(const char* bytes, int length) = 0;
};

// A sink that hands the console's output over line by line (without the line
// feed); the text after the last line feed waits for the next write.
class ZLineSink : public ZConsoleSink {
public:
    void write(const char* bytes, int length) override;
    virtual void handle_line(const ZString& line) = 0;

private:
    ZString pending;
};

std::shared_ptr<ZConsoleSink> console_sink();
void set_console_sink(std::shared_ptr<ZConsoleSink> sink);

class ZOut : public ZWStream {
public:
    constexpr ZOut() noexcept = default;
    bool write(const void* bytes, int length) override;
};

// The one console stream, usable from static initialisation on.
extern ZOut zout;
