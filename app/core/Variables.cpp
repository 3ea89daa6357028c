#include "core/Variables.h"

const Variables& Variables::shared()
{
    // Function-local statics are initialised once, also under concurrent first use.
    static const Variables instance;
    return instance;
}
