// imxJbigAhead.h: JBIG coding ahead. A host that knows the 1-bit images the
// module's JBIG encoders will be given hands them to the store first
// (ImxEngineJbigAhead... of imxEngine.h); each is coded on a coding thread of
// the store with its own T85Encoder into chunks as its rows arrive. The slots
// (imxJbig.cpp) claim an image at image begin, compare the rows the module
// hands over with the held copy, and at image end hand over the bytes coded
// ahead; on any difference they code the rows themselves.
//
// An image is held from its Begin until it is released: by the encoder that
// claimed it (at its image end, or when it codes the page itself), by being
// dropped (an encoder claimed an image held after it), or at Close. An image
// whose rows turn out to differ from the claiming encoder's page stays held,
// unclaimed: the module may have been handed a page the host did not hand
// over (a copy, a page refused when the store was full), and the image is then
// the next page's; it is dropped once a later image is claimed past it. At
// most uImages images are held. Memory per held image: a copy of its rows in
// 256 KiB blocks (blank bands take a record, no rows) plus its coded bytes in
// 64 KiB chunks. A released image's memory goes onto the store's free lists
// for the next images, so that after the first pages the store allocates
// nothing more; Close gives it back.
// An A4 page (4961 x 7016 pixels at 600 dpi) takes 4.4 MB of rows, 17.4 MB at
// 1200 dpi (9922 x 14032); its coded bytes are those of the page's JBIG data,
// for printed matter a few per cent of that. Eight images at 1200 dpi: about
// 140 MB of rows.
//
// Threads: the host's calls come from one thread, the slots' from others; all
// shared state is under one process-wide mutex. A claimed image outlives the
// store's Close until its encoder lets it go (its rows are then still there
// for the encoder to code itself).
#pragma once

#include <cstddef>
#include <cstdint>

namespace imx {

struct AheadImage;
struct AheadBand;

// Where an encoder is in the rows of its claimed image.
struct AheadCursor {
    AheadBand *band = nullptr;  // the band holding the next row; null: before the first
    uint32_t offset = 0;        // rows of it already passed
};

// ---- For the slots ----

enum class AheadMatchResult {
    Same,     // the rows are the held ones
    Differs,  // a row differs
    Missing,  // the rows there are the same, the rest the host has not handed over (yet)
};

// What became of a claim.
enum class AheadOutcome {
    Used,         // the bytes coded ahead were handed over: the image is released
    CodedHere,    // the encoder coded the page itself: the image is released
    NotThisPage,  // its rows differ from the page's: it stays held, unclaimed, for a later page
};

// At image begin of our own encoder: drops every unclaimed image older than
// the first unclaimed one of this width, height and stripe height, claims that
// one and returns it; null (nothing dropped) when none matches or no store is
// open: the images held may be of later pages.
AheadImage *AheadClaim(uint32_t width, uint32_t height, uint32_t stripeRows);

// Whether the module's rows [from, from + count) (null: blank; stride bytes
// apart; rowBytes bytes, the bits of the last one under lastMask) are the held
// ones; rows past those the host handed over are blank once it ended the
// image. An encoder never waits for the host: rows not handed over yet are
// Missing. On Same the cursor moves past them.
AheadMatchResult AheadMatch(AheadImage *image, AheadCursor &cursor, uint32_t from, const uint8_t *rows, uint32_t count,
                            size_t stride, size_t rowBytes, uint8_t lastMask);

// After a difference in rows [from, from + count): the first unclaimed image
// held after this one, of its size and stripe height, whose rows are the
// page's so far (this image's first `from` rows, then the band). It is
// claimed, the unclaimed images before it (this one too) are dropped, and the
// cursor is set past the band; null when there is none. This image stays
// claimed by the caller until it lets it go (NotThisPage).
AheadImage *AheadSwitch(AheadImage *image, uint32_t from, const uint8_t *rows, uint32_t count, size_t stride,
                        AheadCursor *cursor);

// Whether the held rows from `from` to the height are blank (rows the host did
// not hand over count as blank once it ended the image); Missing while they
// are not known.
AheadMatchResult AheadRestBlank(AheadImage *image, const AheadCursor &cursor, uint32_t from);

// Hands the first `rows` rows of the image to fn in bands (band null: blank
// rows; rows rowBytes apart). AheadMatch must have said Same of them.
using AheadRowsFn = void (*)(void *ctx, const uint8_t *band, uint32_t rows, size_t stride);
void AheadReplay(AheadImage *image, uint32_t rows, AheadRowsFn fn, void *ctx);

// Waits until the image's coding has finished; true when every coded byte is
// there, false when it was lost (out of memory, the store closed meanwhile).
bool AheadWait(AheadImage *image);

// Hands the coded bytes (after AheadWait said true) to fn in order.
using AheadBytesFn = void (*)(void *ctx, const uint8_t *p, size_t n);
void AheadBytes(AheadImage *image, AheadBytesFn fn, void *ctx);

// Lets the claimed image go (the caller must not touch it after).
void AheadRelease(AheadImage *image, AheadOutcome outcome);

// ---- For tests ----

// What became of the images the store held, since the process started: their
// bytes handed over, coded by the encoder itself after a claim, dropped or
// released unclaimed (at Close too).
struct AheadCounts {
    uint64_t used = 0;
    uint64_t codedHere = 0;
    uint64_t unclaimed = 0;
};
AheadCounts AheadCountsGet();

// The n-th allocation of the store from now on (0: the next) and every one
// after it fail; -1 (the default) none. Rows, chunks, images, coding threads.
void AheadFailAllocationsFrom(int n);

// Allocations the store has made since the process started (those taken
// from its free lists are not counted).
uint64_t AheadAllocations();

}  // namespace imx
