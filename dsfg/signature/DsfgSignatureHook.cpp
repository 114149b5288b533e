/*
 * Passes a telegram's signature calls on to the signature functions and gives the buses the one
 * process-wide hook object. AddDsfgSignature wraps both bus makers, so a bus has its hook before
 * the stack receives it. It must run after the makers are set.
 */
#include "dsfg/signature/DsfgSignatureHook.h"

#include "dsfg/bus/C_DSfGBus.h"
#include "dsfg/signature/DsfgSignature.h"

#include <memory>

bool DsfgModuleSignature::IsOn()
{
    return IsSigningActive() != 0;
}

bool DsfgModuleSignature::Sign(std::span<const std::string_view> dataTexts)
{
    if (!SignHashInit())
        return false;
    for (std::string_view text : dataTexts)
        if (!text.empty() &&
            !SignHashUpdate(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            return false;
    return SignHashFinal() != 0;
}

std::string DsfgModuleSignature::Identity()
{
    std::string out;
    (void)GetSignatureSender(out);
    return out;
}

std::string DsfgModuleSignature::Field()
{
    std::string out;
    (void)FormatSignatureField(out);
    return out;
}

DsfgSignatureHook& TheDsfgSignatureHook()
{
    static DsfgModuleSignature hook;
    return hook;
}

namespace {

template <class Bus>
std::function<std::unique_ptr<Bus>(int)> Signing(std::function<std::unique_ptr<Bus>(int)> make)
{
    // An empty maker stays empty, since the manager tests it to know whether buses can be made.
    if (!make)
        return make;
    return [make](int index) {
        std::unique_ptr<Bus> bus = make(index);
        // A null bus or one of another class is passed on without a hook.
        if (auto* dsfgBus = dynamic_cast<C_DSfGBus*>(bus.get()))
            dsfgBus->setSignature(&TheDsfgSignatureHook());
        return bus;
    };
}

} // namespace

void AddDsfgSignature(DsfgStackParts& parts)
{
    parts.makeCanBus = Signing(std::move(parts.makeCanBus));
    parts.makeCouplerBus = Signing(std::move(parts.makeCouplerBus));
}
