#pragma once

#include "dsfg/bus/DsfgTelegram.h"
#include "dsfg/stack/DsfgStackParts.h"

// The signature module as the telegram headers use it: on while signing is active, a signature
// over the data texts of one telegram, SignAbsender as the identity and the field of the last
// signature.
class DsfgModuleSignature : public DsfgSignatureHook {
public:
    bool IsOn() override;
    bool Sign(std::span<const std::string_view> dataTexts) override;
    std::string Identity() override;
    std::string Field() override;
};

DsfgSignatureHook& TheDsfgSignatureHook();

// Hands the signature hook to every bus the parts make (call after the bus makers are set).
void AddDsfgSignature(DsfgStackParts& parts);
