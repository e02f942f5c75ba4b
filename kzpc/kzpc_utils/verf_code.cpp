/*
 * Converts between dotted IPv4 addresses and five-symbol codes, with five bits per symbol.
 * Encoding packs the last three octets and a network bit into one integer and cuts it into
 * symbols; decoding rebuilds that integer and takes the first octet from the caller's local
 * address. The two symbol mappings must stay inverse to each other, or codes stop decoding to the
 * address they came from.
 */
#include "kzpc/kzpc_utils/verf_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kzpc/kzpcommon/socket_utils.h"

namespace kzpc_utils {

int formatIpPart(int value) { return value < 0 ? value + 256 : value; }

// Three runs cover 0..31 and skip '0', 'A', 'B' and 'O'; for example 16 gives 'C' + 7 = 'J'.
char ipBlockInt2Char(int value) {
  if (value >= 0 && value <= 8) return static_cast<char>('1' + value);
  if (value >= 9 && value <= 20) return static_cast<char>('C' + (value - 9));
  if (value >= 21 && value <= 31) return static_cast<char>('P' + (value - 21));
  return ' ';
}

int ipBlockChar2Int(char symbol) {
  if (symbol >= 'a' && symbol <= 'z') symbol = static_cast<char>(symbol - 'a' + 'A');
  if (symbol >= '1' && symbol <= '9') return symbol - '1';
  if (symbol >= 'C' && symbol <= 'N') return symbol - 'C' + 9;
  if (symbol >= 'P' && symbol <= 'Z') return symbol - 'P' + 21;
  // An unknown symbol decodes exactly like '1'.
  return 0;
}

// The runtime's dotted-text helpers serve the codes too.
std::vector<std::string>& split(const std::string& text, char delimiter, std::vector<std::string>& parts) {
  // The leading :: picks the global helper; unqualified, the call would find this function again
  // and recurse without end.
  return ::split(text, delimiter, parts);
}

std::vector<std::string> split(const std::string& text, char delimiter) { return ::split(text, delimiter); }

int get_first_part_of_ip(const std::string& ip, std::string& first) { return ::get_first_part_of_ip(ip, first); }

int get_ip_from_verf_code(const char* local_ip, const char* verf_code, char* ip_out) {
  if (ip_out == nullptr || verf_code == nullptr || std::strlen(verf_code) != 5) return -1;
  unsigned n = 0;
  // The first symbol ends up in the top bits, 24..20.
  for (int i = 0; i < 5; ++i) n = (n << 5) | static_cast<unsigned>(ipBlockChar2Int(verf_code[i]));
  std::string first;
  if (get_first_part_of_ip(local_ip ? local_ip : "", first) != 0) return -1;
  // Bit 24 chooses between 10 and 30 only; any other local first octet is kept and the bit is
  // ignored.
  if (first == "10" || first == "30") first = (n & (1u << 24)) ? "30" : "10";
  std::string out = first + "." + std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) + "." +
                    std::to_string(n & 0xFF);
  // A first octet copied from a malformed local address could be long; never overflow.
  if (out.size() > 15) return -1;
  std::memcpy(ip_out, out.c_str(), out.size() + 1);
  return 0;
}

int get_verf_code_from_ip(const char* ip, char* verf_code_out) {
  if (ip == nullptr || verf_code_out == nullptr) return -1;
  std::vector<std::string> parts = split(ip, '.');
  if (parts.size() < 4) return -1;
  int octets[3];
  for (int i = 0; i < 3; ++i) {
    octets[i] = std::atoi(parts[i + 1].c_str());
    // Octets outside a byte would spill into the neighbouring fields and name
    // another box.
    if (octets[i] < 0 || octets[i] > 255) return -1;
  }
  unsigned n = (static_cast<unsigned>(octets[0]) << 16) | (static_cast<unsigned>(octets[1]) << 8) |
               static_cast<unsigned>(octets[2]);
  if (parts[0] == "30") n |= 1u << 24;
  for (int i = 0; i < 5; ++i) verf_code_out[i] = ipBlockInt2Char(static_cast<int>((n >> (5 * (4 - i))) & 0x1F));
  verf_code_out[5] = '\0';
  return 0;
}

}  // namespace kzpc_utils
