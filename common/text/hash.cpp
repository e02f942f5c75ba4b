/*
 * Runs the parts of the hash table that do not depend on key and value types, and computes the
 * hashes of texts, bytes and floating-point numbers. A table is one header whose address also ends
 * each of its chains, so walking, copying and rehashing all compare nodes with that address.
 * Tables start from a static empty header; detach_helper makes a private one and draws the
 * process-wide seed at that moment. rehash and allocateNode work on the private header, so
 * detaching has to come first.
 */
#include "common/text/hash.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace VKX {

namespace {

// Bucket count for n bits: 2^n + prime_deltas[n] (a prime for n 4 to 26).
const unsigned char prime_deltas[32] = {0, 0, 1, 3, 1, 5, 3, 3, 1, 9, 7, 5, 3, 17, 27, 3,
                                        1, 29, 3, 21, 7, 17, 15, 9, 43, 35, 15, 0, 0, 0, 0, 0};

int primeForNumBits(int numBits) { return (1 << numBits) + prime_deltas[numBits]; }

// Bits for a reservation of `hint` entries: a prime count of at least hint.
int countBits(int hint) {
  // For hint 100 the loop gives 6, but 64 + 3 = 67 is below 100, so the result is 7 and the table
  // gets 128 + 3 = 131 buckets.
  int numBits = 0;
  unsigned int bits = static_cast<unsigned int>(hint);
  while (bits > 1) {
    bits >>= 1;
    ++numBits;
  }
  if (numBits >= static_cast<int>(sizeof(prime_deltas))) {
    numBits = sizeof(prime_deltas) - 1;
  } else if (primeForNumBits(numBits) < hint) {
    ++numBits;
  }
  return numBits;
}

std::atomic<int> vk_qhash_seed{-1};

int openRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// Two threads may both find -1 and draw a seed. The compare-exchange at the end keeps the first
// one, so the seed cannot change once set; the mask to 31 bits keeps it from ever being -1.
void seedOnce() {
  if (vk_qhash_seed.load(std::memory_order_acquire) != -1) return;
  unsigned char buffer[4] = {0, 0, 0, 0};
  ssize_t got = 0;
  int fd = openRetrying("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd == -1) fd = openRetrying("/dev/random", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd != -1) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    do {
      got = read(fd, buffer, sizeof(buffer));
    } while (got == -1 && errno == EINTR);
    int rc;
    do {
      rc = close(fd);
    } while (rc == -1 && errno == EINTR);
  }
  uint32_t seed;
  memcpy(&seed, buffer, sizeof(seed));
  // A failed or short read leaves bytes at zero, so time, process id and a stack address are mixed
  // in.
  if (got != static_cast<ssize_t>(sizeof(buffer))) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
    seed ^= static_cast<uint32_t>(ms) ^ static_cast<uint32_t>(ms >> 32) ^ static_cast<uint32_t>(getpid()) ^
            static_cast<uint32_t>(address) ^ static_cast<uint32_t>(address >> 32);
  }
  int expected = -1;
  vk_qhash_seed.compare_exchange_strong(expected, static_cast<int>(seed & 0x7FFFFFFFu));
}

// Unsigned arithmetic wraps on overflow. From seed 0, "ab" gives 31 * 97 + 98 = 3105, and an empty
// range returns the seed. Units must be unsigned, or bytes above 0x7F would be sign-extended and
// hash unlike the same UTF-16 units.
template <typename Unit>
unsigned int hashUnits(const Unit* p, ssize n, unsigned int seed) {
  unsigned int h = seed;
  for (ssize i = 0; i < n; ++i) h = 31 * h + p[i];
  return h;
}

unsigned int vkHashUnits(const unsigned short* p, ssize n) {
  unsigned int h = 0;
  for (ssize i = 0; i < n; ++i) {
    h = (h << 4) + p[i];
    // Bits 28 to 31 are folded into bits 5 to 8 and then cleared, so the next shift by 4 loses
    // nothing.
    h ^= (h & 0xF0000000u) >> 23;
    h &= 0x0FFFFFFFu;
  }
  return h;
}

}  // namespace

unsigned int jhash(const ByteArray& key, unsigned int seed) noexcept {
  return hashUnits(reinterpret_cast<const unsigned char*>(key.constData()), key.size(), seed);
}
unsigned int jhash(const String& key, unsigned int seed) noexcept {
  return hashUnits(reinterpret_cast<const unsigned short*>(key.unicode()), key.size(), seed);
}
unsigned int jhash(const StringRef& key, unsigned int seed) noexcept {
  return hashUnits(reinterpret_cast<const unsigned short*>(key.unicode()), key.size(), seed);
}
unsigned int jhash(Latin1String key, unsigned int seed) noexcept {
  return hashUnits(reinterpret_cast<const unsigned char*>(key.data), key.data ? key.size : 0, seed);
}
unsigned int jhash(float key, unsigned int seed) noexcept {
  // 0.0f and -0.0f compare equal but differ in the sign bit, so hashing their bytes would separate
  // equal keys.
  if (key == 0.0f) return seed;
  unsigned char bytes[sizeof(key)];
  memcpy(bytes, &key, sizeof(key));
  return hashUnits(bytes, sizeof(bytes), seed);
}
unsigned int jhash(double key, unsigned int seed) noexcept {
  if (key == 0.0) return seed;
  unsigned char bytes[sizeof(key)];
  memcpy(bytes, &key, sizeof(key));
  return hashUnits(bytes, sizeof(bytes), seed);
}

unsigned int vk_hash(const String& key) noexcept {
  return vkHashUnits(reinterpret_cast<const unsigned short*>(key.unicode()), key.size());
}
unsigned int vk_hash(const StringRef& key) noexcept {
  return vkHashUnits(reinterpret_cast<const unsigned short*>(key.unicode()), key.size());
}

int vk_hash_seed_for_testing() noexcept { return vk_qhash_seed.load(std::memory_order_acquire); }

// The count of -1 keeps copies and releases from writing to this const object. With numBits 0 and
// no buckets, the first insert asks for 1 bit, which rehash raises to 4, giving 17 buckets.
const HashData HashData::shared_null = {nullptr, nullptr, {-1}, 0, 0, 4, 0, 0, 0, 1, 0, 0};

void* HashData::allocateNode(int nodeAlign) {
  if (!strictAlignment) {
    void* node = malloc(static_cast<size_t>(nodeSize));
    VK_CHECK_PTR(node);
    return node;
  }
  // The block's own address sits in the 8 bytes before the node.
  const size_t align = nodeAlign > 8 ? static_cast<size_t>(nodeAlign) : 8u;
  void* block = malloc(static_cast<size_t>(nodeSize) + align);
  VK_CHECK_PTR(block);
  // With alignment 16 and a block at 0x1008, the sum 0x1018 is rounded down to 0x1010, which still
  // leaves 8 bytes for the block's address.
  uintptr_t node = reinterpret_cast<uintptr_t>(block) + align;
  if (nodeAlign > 8) node &= ~(static_cast<uintptr_t>(align) - 1);
  reinterpret_cast<void**>(node)[-1] = block;
  return reinterpret_cast<void*>(node);
}

void HashData::freeNode(void* node) {
  if (node == nullptr) return;
  if (strictAlignment) {
    free(reinterpret_cast<void**>(node)[-1]);
  } else {
    free(node);
  }
}

// Builds a private copy with one owner; the caller drops its own reference to this table
// afterwards. Bucket numbers and chain order stay the same, and Hash::erase counts on that to find
// its node again.
HashData* HashData::detach_helper(void (*node_duplicate)(Node*, void*), void (*)(Node*), int nodeSize_,
                                  int nodeAlign) {
  if (this == &shared_null) seedOnce();
  HashData* d = static_cast<HashData*>(malloc(sizeof(HashData)));
  VK_CHECK_PTR(d);
  new (&d->ref) std::atomic<int64_t>(1);
  d->fakeNext = nullptr;
  d->size = size;
  d->nodeSize = nodeSize_;
  d->userNumBits = userNumBits;
  d->numBits = numBits;
  d->numBuckets = numBuckets;
  d->seed = static_cast<unsigned int>(vk_qhash_seed.load(std::memory_order_acquire));
  d->sharable = 1;
  d->strictAlignment = nodeAlign > 8 ? 1 : 0;
  d->reserved = 0;
  d->buckets = nullptr;
  if (numBuckets) {
    d->buckets = static_cast<Node**>(malloc(sizeof(Node*) * static_cast<size_t>(numBuckets)));
    VK_CHECK_PTR(d->buckets);
    Node* const oldEnd = reinterpret_cast<Node*>(this);
    for (int i = 0; i < numBuckets; ++i) {
      Node** link = &d->buckets[i];
      for (Node* old = buckets[i]; old != oldEnd; old = old->next) {
        Node* dup = static_cast<Node*>(d->allocateNode(nodeAlign));
        node_duplicate(old, dup);
        *link = dup;
        link = &dup->next;
      }
      *link = reinterpret_cast<Node*>(d);
    }
  }
  return d;
}

void HashData::free_helper(void (*node_delete)(Node*)) {
  // With a null callback the nodes are left alone, so the caller must have freed them already.
  if (node_delete) {
    Node* const end = reinterpret_cast<Node*>(this);
    for (int i = 0; i < numBuckets; ++i) {
      Node* cur = buckets[i];
      while (cur != end) {
        Node* next = cur->next;
        node_delete(cur);
        freeNode(cur);
        cur = next;
      }
    }
  }
  free(buckets);
  ref.~atomic();
  free(this);
}

HashData::Node* HashData::firstNode() {
  Node* const e = reinterpret_cast<Node*>(this);
  for (int i = 0; i < numBuckets; ++i) {
    if (buckets[i] != e) return buckets[i];
  }
  return e;
}

HashData::Node* HashData::nextNode(Node* node) {
  // A last node's next is the header, whose first field is null, so a null next->next tells the
  // header from a node. The three names read one pointer, which is used as the header after that
  // test.
  union {
    Node* next;
    Node* e;
    HashData* d;
  };
  next = node->next;
  VK_ASSERT_X(next, "HashData::nextNode", "next is null");
  if (next->next) return next;
  int start = static_cast<int>(node->h % static_cast<unsigned>(d->numBuckets)) + 1;
  Node** bucket = d->buckets + start;
  for (int n = d->numBuckets - start; n > 0; --n, ++bucket) {
    if (*bucket != e) return *bucket;
  }
  return e;
}

HashData::Node* HashData::previousNode(Node* node) {
  union {
    Node* e;
    HashData* d;
  };
  e = node;
  while (e->next) e = e->next;
  int start = node == e ? d->numBuckets - 1 : static_cast<int>(node->h % static_cast<unsigned>(d->numBuckets));
  Node* sentinel = node;
  Node** bucket = d->buckets + start;
  while (start >= 0) {
    if (*bucket != sentinel) {
      Node* prev = *bucket;
      while (prev->next != sentinel) prev = prev->next;
      return prev;
    }
    // In earlier buckets the wanted node is the last one, whose next is the header.
    sentinel = e;
    --bucket;
    --start;
  }
  return e;
}

// A hint of 0 or more is a bit count, a negative one a reservation for -hint entries. A
// reservation is raised only until the buckets reach half the size: asking for 1 with 100 entries
// gives 67 buckets, as 37 is below 50.
void HashData::rehash(int hint) {
  if (hint < 0) {
    hint = countBits(-hint);
    if (hint < 4) hint = 4;
    userNumBits = hint;
    while (primeForNumBits(hint) < (size >> 1)) ++hint;
  } else if (hint < 4) {
    hint = 4;
  }
  if (numBits == hint) return;

  Node* const e = reinterpret_cast<Node*>(this);
  Node** oldBuckets = buckets;
  const int oldNumBuckets = numBuckets;
  const int nb = primeForNumBits(hint);
  // nb < 2^31, so the byte count cannot wrap in 64 bits.
  const size_t bytes = sizeof(Node*) * static_cast<size_t>(nb);
  buckets = static_cast<Node**>(malloc(bytes));
  VK_CHECK_PTR(buckets);
  for (int i = 0; i < nb; ++i) buckets[i] = e;
  numBuckets = nb;
  numBits = hint;

  // Runs of equal hash go to the end of their new chain. While moving, each
  // bucket holds its chain's last node, whose next link points back at the
  // chain's first node, so appending needs no walk and no extra memory.
  for (int i = 0; i < oldNumBuckets; ++i) {
    Node* first = oldBuckets[i];
    while (first != e) {
      // In 17 buckets, hashes 5, 5 and 22 share bucket 5. With 37 buckets the pair moves as one
      // run to bucket 5 and the third node goes to bucket 22.
      const unsigned int h = first->h;
      Node* last = first;
      while (last->next != e && last->next->h == h) last = last->next;
      // Read before the run is linked in, since that overwrites last->next.
      Node* after = last->next;
      Node*& tail = buckets[h % static_cast<unsigned>(numBuckets)];
      if (tail == e) {
        last->next = first;
      } else {
        last->next = tail->next;
        tail->next = first;
      }
      tail = last;
      first = after;
    }
  }
  for (int i = 0; i < nb; ++i) {
    Node* tail = buckets[i];
    if (tail == e) continue;
    buckets[i] = tail->next;
    tail->next = e;
  }
  free(oldBuckets);
}

}  // namespace VKX
