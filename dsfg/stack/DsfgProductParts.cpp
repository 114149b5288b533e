#include "dsfg/stack/C_DSfGApi.h"

DsfgStackParts DsfgProductParts()
{
    return {};
}
