/*
 * Converts the archive header and the two record types to and from their little-endian file form.
 * Each Encode and its Decode walk the fields in the same fixed order, with no tags or lengths
 * between them, so that order is the file format: a change must be made in both and makes existing
 * files unreadable. Ring arithmetic is left to RingIndex.
 */
#include "results/ArchiveRecords.h"

#include "results/RingIndex.h"

namespace {

template <typename T, std::size_t N>
void WriteFloats(ByteWriter& out, const std::array<T, N>& values)
{
    for (float v : values)
        out.WriteF32Le(v);
}

template <std::size_t N> void ReadFloats(ByteReader& in, std::array<float, N>& values)
{
    in.ReadLeArray(std::span(values));
}

} // namespace

std::uint32_t ArchiveHeader::Count() const
{
    return RingIndex::Count(*this);
}

ArchiveHeader ArchiveHeader::Advanced() const
{
    return RingIndex::Advanced(*this);
}

// Five 32-bit fields make up the 20 bytes of SIZE.
void ArchiveHeader::Encode(ByteWriter& out) const
{
    out.WriteU32Le(empty);
    out.WriteU32Le(maxentries);
    out.WriteU32Le(oldest);
    out.WriteU32Le(newest);
    out.WriteU32Le(entrysize);
}

void ArchiveHeader::Decode(ByteReader& in)
{
    empty = in.ReadU32Le();
    maxentries = in.ReadU32Le();
    oldest = in.ReadU32Le();
    newest = in.ReadU32Le();
    entrysize = in.ReadU32Le();
}

void ArchiveRecord::Encode(ByteWriter& out) const
{
    out.WriteI64Le(time);
    out.WriteU32Le(countges);
    out.WriteU32Le(countok);
    out.WriteU32Le(stream);
    // This order differs from AnalysisResult, where Hu follows Ho, so values must be matched by
    // name.
    for (float v : {Ho, Wo, Rhon, DV, Hu, Wu, Zn, Mz, UnNormSum})
        out.WriteF32Le(v);
    // The total is 8 + 12 for time and counters, 36 for nine floats, 80 + 80 for Conc and User, 40
    // for UserReg and 80 for UserCount: 336, as SIZE states.
    WriteFloats(out, Conc);
    WriteFloats(out, User);
    for (std::uint16_t v : UserReg)
        out.WriteU16Le(v);
    for (std::uint32_t v : UserCount)
        out.WriteU32Le(v);
}

void ArchiveRecord::Decode(ByteReader& in)
{
    time = in.ReadI64Le();
    countges = in.ReadU32Le();
    countok = in.ReadU32Le();
    stream = in.ReadU32Le();
    // Pointers are listed because a braced list of the floats would hold copies, and the fields
    // would stay unchanged.
    for (float* v : {&Ho, &Wo, &Rhon, &DV, &Hu, &Wu, &Zn, &Mz, &UnNormSum})
        *v = in.ReadF32Le();
    ReadFloats(in, Conc);
    ReadFloats(in, User);
    in.ReadLeArray(std::span(UserReg));
    in.ReadLeArray(std::span(UserCount));
}

void CalExtRecord::Encode(ByteWriter& out) const
{
    out.WriteI64Le(time);
    for (float v : {Ho, Wo, Rhon, DV, Hu, Wu, Zn, Mz, UnNormSum})
        out.WriteF32Le(v);
    // Eight arrays of 80 bytes; with 44 bytes before and 8 after they give the 692 of SIZE.
    for (const auto* a : {&Conc, &Area, &RT, &RTZ, &RF, &RFZ, &StartTime, &EndTime})
        WriteFloats(out, *a);
    out.WriteI32Le(CalSumArea);
    out.WriteF32Le(CalSumDeviation);
}

void CalExtRecord::Decode(ByteReader& in)
{
    time = in.ReadI64Le();
    for (float* v : {&Ho, &Wo, &Rhon, &DV, &Hu, &Wu, &Zn, &Mz, &UnNormSum})
        *v = in.ReadF32Le();
    for (auto* a : {&Conc, &Area, &RT, &RTZ, &RF, &RFZ, &StartTime, &EndTime})
        ReadFloats(in, *a);
    CalSumArea = in.ReadI32Le();
    CalSumDeviation = in.ReadF32Le();
}
