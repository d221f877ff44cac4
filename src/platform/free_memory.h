#pragma once

namespace talmir {

// Hands the heap's free pages back to the system. A large download leaves hundreds of megabytes free
// but still held by the allocator, which a till sharing a modest PC with other programs cannot afford.
// Takes a few milliseconds on a large heap: call it off the screen's thread.
void returnFreeMemory();

// Caps the heaps the allocator keeps for threads that allocate at once. By default each reader of a
// large pull gets a heap of its own and keeps what it freed there, tens of MiB each. Call once at
// start-up, before other threads run.
void limitThreadHeaps();

} // namespace talmir
