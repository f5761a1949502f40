#ifndef NPLUMORA_URLDECODE_H
#define NPLUMORA_URLDECODE_H

#include <string>

// Decodes the percent-encoded texts the page passes for schedules and element maps.
//
// "%" followed by two characters each '0'-'9' or 'A'-'F' gives the byte of that hexadecimal value
// (any byte, the zero byte included: the result carries its length and is never cut at a NUL);
// "+" gives a space; a "%" that ends the text is kept; a "%" followed by anything else is dropped
// and the character after it is taken as it stands ("%+" gives "+"). Lower-case hexadecimal digits are
// not decoded ("%7b" gives "7b").
std::string urlDecode(const std::string& text);

#endif
