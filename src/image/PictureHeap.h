#pragma once
// Where the blocks of large pictures live between one frame and the next.

// Pictures of a recording or a build are blocks of megabytes, made and freed many times a second.
// By default the C library maps each such block afresh and gives it back when it is freed (or
// trims the heap it came from), so every new frame first pays a page fault every 4 KiB and the
// clearing of those pages: measured, more processor time than compressing the frame. After this
// call blocks up to 32 MiB stay in the heap, and up to 64 MiB of free heap is held for reuse
// rather than returned, so the blocks of one frame are reused by the next. Larger blocks are
// mapped as before. Called any number of times, from any thread; it acts once per process.
void KeepPictureBlocksForReuse();
