/*
 * Keeps the table of optional kernel services and hands out two of its slots.
 */
#include "kernel/services.h"

// Static storage starts zeroed, so a service asked for before the first fill comes back null.
static KernelServiceTable gServiceTable;

void fillServiceTable()
{
    krnGetServiceTable(&gServiceTable);  // the result tells nothing the slots do not
}

KrnSetMaskFn serviceSetMask()
{
    return (KrnSetMaskFn)__atomic_load_n(&gServiceTable.slot[KERNEL_SLOT_SET_MASK], __ATOMIC_ACQUIRE);
}

KrnMakeMaskFn serviceMakeMask()
{
    return (KrnMakeMaskFn)__atomic_load_n(&gServiceTable.slot[KERNEL_SLOT_MAKE_MASK],
                                          __ATOMIC_ACQUIRE);
}
