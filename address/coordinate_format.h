#pragma once

#include <string>
#include <string_view>

namespace address {

// Converts a coordinate text in plain decimal notation (optional sign, digits with an optional
// point, optional exponent) to the nearest double. Any other text gives 0; a number beyond the
// range of a double gives an infinity of its sign.
double ParseCoordinate(std::string_view text);

// "%.6f" of value, with "+Inf", "-Inf" and "NaN" for the special values.
std::string FormatSixDecimals(double value);

// The combined line: longitude and latitude, six decimals each, joined by "-".
std::string CombineCoordinates(double longitude, double latitude);

}  // namespace address
