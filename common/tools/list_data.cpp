/*
 * Manages the raw block behind a list: the slots from begin up to end are in use inside an array
 * of alloc slots, with spare room possible on either side. Slots are moved as plain bits with
 * memmove and realloc, while List<T> constructs and destroys the elements. The detach functions
 * install a new block with unfilled slots and return the old one, which the caller copies from and
 * then releases. The other changing functions write in place, so the block must be detached first.
 */
#include "common/tools/list_data.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/global/vk_assert.h"
#include "common/tools/array_data.h"

namespace VKX {

// The count of -1 marks a static block that List neither counts nor frees.
const ListData::Data ListData::shared_null = {{-1}, 0, 0, 0, {nullptr}};

namespace {

constexpr size_t kListHeader = 32;

ListData::Data* allocateBlock(ssize alloc) {
  void* block = malloc(kListHeader + sizeof(void*) * static_cast<size_t>(alloc));
  VK_CHECK_PTR(block);
  ListData::Data* t = static_cast<ListData::Data*>(block);
  // Raw malloc storage needs its atomic constructed. begin and end stay unset here, so each caller
  // must fill them in.
  new (&t->ref) std::atomic<int64_t>(1);
  t->alloc = alloc;
  return t;
}

}  // namespace

ssize ListData::grow(ssize n) {
  size_t capacity = 0;
  if (n < 0 || !ArrayData::roundedCapacity(sizeof(void*), kListHeader, static_cast<size_t>(n), &capacity)) {
    checkPointer(__FILE__, __LINE__);
  }
  return static_cast<ssize>(capacity);
}

// Leaves a gap of c slots at *i and clamps *i to the old size, so INT_MAX means append. With 10
// elements, c = 1 and alloc 16, index 2 centres the range at begin 2, while index 7 puts all spare
// room at the back.
ListData::Data* ListData::detach_grow(ssize* i, ssize c) {
  Data* x = d;
  ssize l = x->end - x->begin;
  ssize nl = l + c;
  ssize alloc = grow(nl);
  Data* t = allocateBlock(alloc);
  ssize bg;
  if (*i < 0) {
    *i = 0;
    bg = (alloc - nl) / 2;
  } else if (*i > l) {
    *i = l;
    bg = 0;
  } else if (*i < l / 2) {
    bg = (alloc - nl) / 2;
  } else {
    bg = 0;
  }
  t->begin = bg;
  t->end = bg + nl;
  d = t;
  return x;
}

ListData::Data* ListData::detach(ssize alloc) {
  Data* x = d;
  Data* t = allocateBlock(alloc);
  if (alloc == 0) {
    t->begin = 0;
    t->end = 0;
  } else {
    // Offsets are kept, so a nonzero alloc must not be below the old end.
    t->begin = x->begin;
    t->end = x->end;
  }
  d = t;
  return x;
}

void ListData::realloc(ssize alloc) {
  void* block = ::realloc(d, kListHeader + sizeof(void*) * static_cast<size_t>(alloc));
  VK_CHECK_PTR(block);
  d = static_cast<Data*>(block);
  d->alloc = alloc;
  if (alloc == 0) d->begin = d->end = 0;
}

void ListData::dispose(Data* block) {
  VK_ASSERT(block->ref.load(std::memory_order_relaxed) != -1);
  free(block);
}

void** ListData::append(ssize n) {
  ssize e = d->end;
  if (e + n > d->alloc) {
    ssize b = d->begin;
    // With alloc 12, begin 9, end 12 and n = 1, 8 >= 8 holds and the three elements slide to slot
    // 0.
    if (b - n >= 2 * d->alloc / 3) {
      // Most of the free room is in front: slide the elements there.
      e -= b;
      memmove(d->array, d->array + b, static_cast<size_t>(e) * sizeof(void*));
      d->begin = 0;
    } else {
      realloc(grow(d->alloc + n));
    }
  }
  d->end = e + n;
  return d->array + e;
}

void** ListData::append(const ListData& other) { return append(other.size()); }

void** ListData::prepend() {
  if (d->begin == 0) {
    if (d->end >= d->alloc / 3) realloc(grow(d->alloc + 1));
    if (d->end < d->alloc / 3) {
      // Leaves as many free slots behind the elements as there are elements: alloc 12 and end 3
      // give begin 6.
      d->begin = d->alloc - 2 * d->end;
    } else {
      d->begin = d->alloc - d->end;
    }
    memmove(d->array + d->begin, d->array, static_cast<size_t>(d->end) * sizeof(void*));
    // begin was 0, so end held the element count until now.
    d->end += d->begin;
  }
  return d->array + --d->begin;
}

void** ListData::insert(ssize i) {
  if (i <= 0) return prepend();
  ssize count = d->end - d->begin;
  if (i >= count) return append(1);

  bool leftward = false;
  if (d->begin == 0) {
    if (d->end == d->alloc) realloc(grow(d->alloc + 1));
  } else if (d->end == d->alloc) {
    leftward = true;
  } else {
    leftward = i < count - i;
  }
  if (leftward) {
    --d->begin;
    memmove(d->array + d->begin, d->array + d->begin + 1, static_cast<size_t>(i) * sizeof(void*));
  } else {
    memmove(d->array + d->begin + i + 1, d->array + d->begin + i,
            static_cast<size_t>(d->end - d->begin - i) * sizeof(void*));
    ++d->end;
  }
  return d->array + d->begin + i;
}

void ListData::remove(ssize i) {
  i += d->begin;
  // Shifts the shorter side; the caller has already destroyed the element.
  if (i - d->begin < d->end - i) {
    memmove(d->array + d->begin + 1, d->array + d->begin, static_cast<size_t>(i - d->begin) * sizeof(void*));
    ++d->begin;
  } else {
    memmove(d->array + i, d->array + i + 1, static_cast<size_t>(d->end - i - 1) * sizeof(void*));
    --d->end;
  }
}

void ListData::remove(ssize i, ssize n) {
  i += d->begin;
  ssize middle = i + n / 2;
  if (middle - d->begin < d->end - middle) {
    memmove(d->array + d->begin + n, d->array + d->begin, static_cast<size_t>(i - d->begin) * sizeof(void*));
    d->begin += n;
  } else {
    memmove(d->array + i, d->array + i + n, static_cast<size_t>(d->end - i - n) * sizeof(void*));
    d->end -= n;
  }
}

void ListData::move(ssize from, ssize to) {
  if (from == to) return;
  from += d->begin;
  to += d->begin;
  void* saved = d->array[from];
  ssize count = d->end - d->begin;
  if (from < to) {
    // With 10 elements from slot 0 and alloc 12, moving 1 to 8 gives 21 >= 20, so two outer slots
    // shift instead of seven inner ones.
    if (d->end == d->alloc || 3 * (to - from) < 2 * count) {
      memmove(d->array + from, d->array + from + 1, static_cast<size_t>(to - from) * sizeof(void*));
    } else {
      // Cheaper to shift the outer parts one to the right.
      if (ssize n = from - d->begin) memmove(d->array + d->begin + 1, d->array + d->begin, static_cast<size_t>(n) * sizeof(void*));
      if (ssize n = d->end - (to + 1)) memmove(d->array + to + 2, d->array + to + 1, static_cast<size_t>(n) * sizeof(void*));
      ++d->begin;
      ++d->end;
      // The whole range moved up one slot, so the target does too.
      ++to;
    }
  } else {
    if (d->begin == 0 || 3 * (from - to) < 2 * count) {
      memmove(d->array + to + 1, d->array + to, static_cast<size_t>(from - to) * sizeof(void*));
    } else {
      if (ssize n = to - d->begin) memmove(d->array + d->begin - 1, d->array + d->begin, static_cast<size_t>(n) * sizeof(void*));
      if (ssize n = d->end - (from + 1)) memmove(d->array + from, d->array + from + 1, static_cast<size_t>(n) * sizeof(void*));
      --d->begin;
      --d->end;
      --to;
    }
  }
  d->array[to] = saved;
}

void** ListData::erase(void** slot) {
  // Taken as an index because remove() may change begin.
  ssize i = slot - (d->array + d->begin);
  remove(i);
  return d->array + d->begin + i;
}

}  // namespace VKX
