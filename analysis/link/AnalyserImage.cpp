/*
 * Converts the analyser image to and from a byte block of fixed size, low byte first. A template
 * walks the fields, and the object passed as io sets the direction: Writer appends each value,
 * Reader overwrites it. ToBytes walks a const image, FromBytes a fresh one that replaces the
 * object's content at the end.
 */
#include "analysis/link/AnalyserImage.h"

#include "core/ByteReader.h"
#include "core/ByteWriter.h"

namespace {

// One walk over the fields in file order for both directions, so reader and writer can never
// disagree on the layout.
template <typename Image, typename Io> void VisitFields(Image& image, Io& io)
{
    // The order and width of these calls are the layout, so moving or resizing one shifts every
    // later field.
    io.U32(image.marker);
    io.I32(image.instrumentState);
    io.I32(image.serialNumber);
    io.F32(image.mpuFirmware);
    io.I32(image.currentSequenceState);
    io.I32(image.currentRunningTime);
    io.I32(image.cabinetTemperature);
    // Seven 4-byte fields come before this, 28 bytes in all; the padding brings the first double
    // to offset 32, a multiple of 8.
    io.Pad(4);
    io.F64(image.ambientPressure);
    // The list holds pointers so that reading fills the image's own arrays and not copies.
    for (auto* group : {&image.columnTemp, &image.injectorTemp, &image.columnPressure,
                        &image.setColumnTemp, &image.setInjectorTemp, &image.setColumnPressure})
        for (auto& v : *group)
            io.F64(v);
    for (auto* group : {&image.tempState, &image.injTempState, &image.pressureState,
                        &image.numberPeak, &image.numberNamedPeak, &image.numberUnnamedPeak})
        for (auto& v : *group)
            io.I32(v);
    for (auto& channel : image.namedPeak)
        for (auto& v : channel)
            io.I32(v);
    for (auto* table : {&image.peakArea, &image.peakRt})
        for (auto& channel : *table)
            for (auto& v : channel)
                io.F32(v);
    // Each name takes its full array of 16-bit units, with no length stored.
    for (auto& channel : image.peakName)
        for (auto& name : channel)
            for (auto& unit : name)
                io.U16(unit);
    for (auto* table : {&image.peakStart, &image.peakEnd})
        for (auto& channel : *table)
            for (auto& v : channel)
                io.F32(v);
    for (auto& v : image.clock)
        io.I32(v);
    for (auto& v : image.injection)
        io.I32(v);
    io.I32(image.noOfRuns);
    io.I32(image.dataAvailable);
}

struct Writer {
    ByteWriter out{AnalyserImage::SIZE};
    void U32(std::uint32_t v) { out.WriteU32Le(v); }
    void I32(std::int32_t v) { out.WriteI32Le(v); }
    void U16(char16_t v) { out.WriteU16Le(v); }
    void F32(float v) { out.WriteF32Le(v); }
    void F64(double v) { out.WriteF64Le(v); }
    void Pad(std::size_t n) { out.WriteZeros(n); }
};

// Takes its targets by reference, under the same method names as Writer, so the shared walk
// compiles for both.
struct Reader {
    ByteReader in;
    void U32(std::uint32_t& v) { v = in.ReadU32Le(); }
    void I32(std::int32_t& v) { v = in.ReadI32Le(); }
    void U16(char16_t& v) { v = static_cast<char16_t>(in.ReadU16Le()); }
    void F32(float& v) { v = in.ReadF32Le(); }
    void F64(double& v) { v = in.ReadF64Le(); }
    void Pad(std::size_t n) { in.Skip(n); }
};

} // namespace

std::vector<std::uint8_t> AnalyserImage::ToBytes() const
{
    Writer writer;
    VisitFields(*this, writer);
    return writer.out.Take();
}

bool AnalyserImage::FromBytes(std::span<const std::uint8_t> bytes)
{
    // A block of any other length is refused before a field is read, and the object keeps its old
    // values.
    if (bytes.size() != SIZE)
        return false;
    AnalyserImage image;
    Reader reader{ByteReader(bytes)};
    VisitFields(image, reader);
    *this = image;
    return true;
}
