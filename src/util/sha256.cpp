/*
 * Hashes a message that arrives in pieces of any size, through one of two interchangeable block
 * routines, portable or x86. Update sends whole 64-byte blocks to Compress and keeps the remainder
 * in `pending_`; Finish pads that remainder, writes the state out as the digest and resets the
 * object for the next message. Between calls `pending_size_` stays below 64, so Finish has room
 * for the first padding byte.
 */
#include "util/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OXTEL_SHA256_X86 1
#endif

namespace oxtel::util {
namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The 16-byte alignment is required by the aligned load (_mm_load_si128) in the SHA-instruction
// routine, which takes four constants at a time.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void CompressPortable(std::array<std::uint32_t, 8>& state, const std::uint8_t* block,
                      std::size_t count) {
  for (; count > 0; --count, block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian whatever the host: bytes 61 62 63 80 give 0x61626380. Widening to
      // unsigned first keeps a high top byte from being shifted into an int's sign bit.
      w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
             std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
      const std::uint32_t s0 = Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + majority;
      // The order matters: each variable is copied before it is overwritten, so `e` takes the old
      // `d`, and `a` comes last.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef OXTEL_SHA256_X86

// Asked at run time, because the target attribute below lets the compiler emit these instructions
// whatever the build flags; running them on a processor without them would fault.
bool HasShaInstructions() {
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("ssse3");
}

// The rounds with the SHA extensions: the state kept as ABEF and CDGH, four
// rounds per step, the message schedule grown four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressWithShaInstructions(
    std::array<std::uint32_t, 8>& state, const std::uint8_t* block, std::size_t count) {
  // Reverses the bytes within each 32-bit lane, turning the message's big-endian words into native
  // ones.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // The loads put a and e in the lowest lanes, but the round instruction wants, from the highest
  // lane down, a b e f in `state0` and c d g h in `state1`. The shuffles, the align and the blend
  // regroup them.
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  state1 = _mm_shuffle_epi32(state1, 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);

  for (; count > 0; --count, block += 64) {
    const __m128i abefSaved = state0;
    const __m128i cdghSaved = state1;
    __m128i schedule[4];
    for (int i = 0; i < 4; ++i) {
      schedule[i] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
    }
    // Step i does rounds 4i to 4i+3, with `schedule` as a ring of the latest sixteen words.
    for (int i = 0; i < 16; ++i) {
      __m128i& words = schedule[i % 4];
      __m128i message =
          _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
      // Each instruction does two rounds with the low two words of `message`. The old ABEF becomes
      // the new CDGH, so only one register is computed and the two swap roles; the 0x0E shuffle
      // below brings down the upper two words for the second pair.
      state1 = _mm_sha256rnds2_epu32(state1, state0, message);
      // Completes the four words that the next step uses: step 3 makes w[16..19], step 14 makes
      // w[60..63]. The align picks the words seven back, w[9..12] at step 3.
      if (i >= 3 && i <= 14) {
        __m128i& next = schedule[(i + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(words, schedule[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, words);
      }
      message = _mm_shuffle_epi32(message, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, message);
      // Starts on words needed three steps later: step 1 prepares w[0..3], which step 3 completes
      // as w[16..19]. It must follow the block above, which still reads `previous` as plain
      // message words.
      if (i >= 1 && i <= 12) {
        __m128i& previous = schedule[(i + 3) % 4];
        previous = _mm_sha256msg1_epu32(previous, words);
      }
    }
    state0 = _mm_add_epi32(state0, abefSaved);
    state1 = _mm_add_epi32(state1, cdghSaved);
  }

  // Undoes the regrouping, so that `state_` has the same layout after either routine.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

#else

bool HasShaInstructions() { return false; }

#endif

}  // namespace

Sha256::Sha256(Implementation implementation)
    : accelerated_(implementation == Implementation::kFastest && HasShaInstructions()) {
  Reset();
}

void Sha256::Reset() {
  state_ = kInitial;
  pending_size_ = 0;
  length_ = 0;
}

void Sha256::Compress(const std::uint8_t* blocks, std::size_t count) {
#ifdef OXTEL_SHA256_X86
  if (accelerated_) {
    CompressWithShaInstructions(state_, blocks, count);
    return;
  }
#endif
  CompressPortable(state_, blocks, count);
}

void Sha256::Update(std::string_view data) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t size = data.size();
  length_ += size;
  if (pending_size_ > 0) {
    // Tops up a partial block first. With 60 bytes pending and 200 added, 4 complete it, three
    // blocks go straight from the caller's memory, and 4 bytes are left pending.
    const std::size_t taken = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, bytes, taken);
    pending_size_ += taken;
    bytes += taken;
    size -= taken;
    if (pending_size_ < pending_.size()) return;
    Compress(pending_.data(), 1);
    pending_size_ = 0;
  }
  if (size >= 64) {
    Compress(bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
  }
  std::memcpy(pending_.data(), bytes, size);
  pending_size_ = size;
}

Sha256::Digest Sha256::Finish() {
  const std::uint64_t bits = length_ * 8;
  pending_[pending_size_++] = 0x80;
  // The length takes the last 8 bytes of a block. With 55 bytes pending, the 0x80 makes 56 and the
  // length still fits; with 56 it makes 57, so this block is filled with zeros and the length goes
  // into another.
  if (pending_size_ > 56) {
    std::memset(pending_.data() + pending_size_, 0, pending_.size() - pending_size_);
    Compress(pending_.data(), 1);
    pending_size_ = 0;
  }
  std::memset(pending_.data() + pending_size_, 0, 56 - pending_size_);
  // The bit count is stored big-endian: a 3-byte message has 24 bits, so byte 63 is 0x18 and the
  // seven before it are zero.
  for (int i = 0; i < 8; ++i) pending_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Compress(pending_.data(), 1);
  Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }
  Reset();
  return digest;
}

std::string Sha256::Hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t byte : digest) {
    // The high half comes first and zeros are kept, so byte 0x0a gives "0a" and the text is 64
    // digits long.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace oxtel::util
