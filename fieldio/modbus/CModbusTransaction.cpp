#include "fieldio/modbus/CModbusTransaction.h"

CModbusTransaction* CModbusTransaction::Create()
{
    return new CModbusTransaction();
}

void CModbusTransaction::AddRef()
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void CModbusTransaction::Release()
{
    // acq_rel: the last owner sees every write the others made before they let go.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
