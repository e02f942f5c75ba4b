// NFC of about 4 KiB of text against ICU's Normalizer2: mostly-ASCII text
// (already in NFC, a few precomposed letters) and accented text given in
// NFD, which must be composed. Both sides return a new string per call.
#include <benchmark/benchmark.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>

#include "common/text/normalization.h"
#include "common/text/string_conversion.h"

namespace {

using VKX::String;

// Repeats whole phrases until 4096 UTF-8 bytes are reached, so a combining mark is not parted from
// its base letter. In the accented phrase "e" is followed by U+0301 and composes to one unit,
// while the other phrase already holds U+00E9.
String sample(bool accented) {
  const char* phrase = accented ? "Le ca\xcc\x81 fe\xcc\x81 de\xcc\x81ja\xcc\x80 pre\xcc\x81sente\xcc\x81 a\xcc\x80 "
                                  "Zu\xcc\x88rich, l'e\xcc\x81te\xcc\x81 est tre\xcc\x80s chaud. "
                                : "Projection started on box 192.168.1.20 at 12:00, caf\xc3\xa9 mode off. ";
  std::string text;
  while (text.size() < 4096) text += phrase;
  return VKX::String::fromUtf8_helper(text.data(), static_cast<VKX::ssize>(text.size()));
}

void runVkx(benchmark::State& state, bool accented) {
  const String input = sample(accented);
  for (auto _ : state) {
    String out = input.normalized(VKX::String::NormalizationForm_C);
    benchmark::DoNotOptimize(out.data_ptr());
  }
  // size() counts UTF-16 units, hence the factor 2. The rate is based on the input, as composing
  // makes the accented output shorter.
  state.SetBytesProcessed(state.iterations() * input.size() * 2);
}

void runIcu(benchmark::State& state, bool accented) {
  const String input = sample(accented);
  // The same units are copied into ICU's string type before the loop, so the conversion is not
  // timed.
  const icu::UnicodeString text(reinterpret_cast<const char16_t*>(input.utf16()), static_cast<int32_t>(input.size()));
  UErrorCode error = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted here.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(error);
  if (U_FAILURE(error)) {
    state.SkipWithError("no ICU NFC instance");
    return;
  }
  for (auto _ : state) {
    // A fresh code per pass, because normalize() does nothing when given a failure from an earlier
    // call.
    UErrorCode e = U_ZERO_ERROR;
    icu::UnicodeString out = nfc->normalize(text, e);
    benchmark::DoNotOptimize(out.getBuffer());
  }
  state.SetBytesProcessed(state.iterations() * input.size() * 2);
}

void BM_Nfc_MostlyAscii_VKX(benchmark::State& state) { runVkx(state, false); }
void BM_Nfc_MostlyAscii_ICU(benchmark::State& state) { runIcu(state, false); }
void BM_Nfc_Accented_VKX(benchmark::State& state) { runVkx(state, true); }
void BM_Nfc_Accented_ICU(benchmark::State& state) { runIcu(state, true); }
BENCHMARK(BM_Nfc_MostlyAscii_VKX);
BENCHMARK(BM_Nfc_MostlyAscii_ICU);
BENCHMARK(BM_Nfc_Accented_VKX);
BENCHMARK(BM_Nfc_Accented_ICU);

}  // namespace
