#include "core/log_base_impl.h"

#include <cstdio>
#include <new>

#include "log4/log4_api.h"

void LogBaseImpl::write(int priority, const char* format, va_list args) const {
    va_list measure;
    va_copy(measure, args);
    const int length = _vscprintf(format, measure);
    va_end(measure);
    if (length <= 0) return;

    char* line = new (std::nothrow) char[static_cast<std::size_t>(length) + 2];
    if (line == nullptr) return;
    std::vsnprintf(line, static_cast<std::size_t>(length) + 1, format, args);
    Log4Write(category_, priority, line);
    delete[] line;
}

void LogBaseImpl::Info(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_INFO, format, args);
    va_end(args);
}

void LogBaseImpl::Debug(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_DEBUG, format, args);
    va_end(args);
}

void LogBaseImpl::Error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    write(LOG4_PRIORITY_ERROR, format, args);
    va_end(args);
}
