// Projection codes: a TV box shows five symbols in place of its IPv4 address.
//
// The code's 25 bits hold the last three octets of the box's address and one
// bit telling the 10 and 30 networks apart; the first octet otherwise comes from
// the computer's own address. Stateless free functions, callable from any thread.
#ifndef KZPC_KZPC_UTILS_VERF_CODE_H_
#define KZPC_KZPC_UTILS_VERF_CODE_H_

#include <string>
#include <vector>

namespace kzpc_utils {

// A signed byte read back as 0..255.
int formatIpPart(int value);

// Symbol of a 5-bit value ('1'-'9', 'C'-'N', 'P'-'Z'); a space for any other value.
char ipBlockInt2Char(int value);

// Value of a symbol (lower case accepted); 0 for any other character.
int ipBlockChar2Int(char symbol);

// Appends the pieces of `text` between delimiters to `parts`, as line reads with
// `delimiter` as line end would: inner empty pieces count, a final delimiter adds
// nothing, an empty text adds nothing. Returns `parts`.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& parts);
std::vector<std::string> split(const std::string& text, char delimiter);

// First piece of a dotted quad: 0 and `first` set, or -1 with `first` unchanged.
int get_first_part_of_ip(const std::string& ip, std::string& first);

// Box address of `verf_code` on the network of `local_ip`. 0 with the address in
// `ip_out` (16 bytes), or -1 when the code is not five characters or the local
// address is not a dotted quad.
int get_ip_from_verf_code(const char* local_ip, const char* verf_code, char* ip_out);

// Code of a box address. 0 with five symbols and a NUL in `verf_code_out`
// (6 bytes), or -1 when `ip` is not four dot-separated octets of 0..255.
int get_verf_code_from_ip(const char* ip, char* verf_code_out);

}  // namespace kzpc_utils

#endif  // KZPC_KZPC_UTILS_VERF_CODE_H_
