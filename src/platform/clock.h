// Wall-clock times in the computer's own time zone.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// RFC 3339 in the local zone with the fraction of the second (up to nine
// digits, trailing zeros dropped, none when zero) and the zone offset
// ("Z" for UTC): "2026-12-16T02:05:09.25+01:00".
std::string LocalRFC3339(std::chrono::system_clock::time_point t);
// The local date of `t` as eight digits, "20261216" (the form of the
// Apps & Features install date).
std::string LocalDateDigits(std::chrono::system_clock::time_point t);

}  // namespace platform
