// The names the signature model's kinds go by in collections and outputs.

#include "signature_model/resolve_record.h"
#include "signature_model/signature_kind.h"

// Each SignatureKind maps to its lowercase name. A value outside the four enumerators leaves the
// switch and reaches the final return.
const char* SignatureKindName(SignatureKind kind)
{
    switch (kind) {
    case SignatureKind::Direct: return "direct";
    case SignatureKind::Inner: return "inner";
    case SignatureKind::Reference: return "reference";
    case SignatureKind::Anchored: return "anchored";
    }
    return "";
}

// Works like SignatureKindName for ResolveType: one name per enumerator, and the same fallback
// after the switch.
const char* ResolveTypeName(ResolveType type)
{
    switch (type) {
    case ResolveType::Delta: return "delta";
    case ResolveType::Rel32: return "rel32";
    case ResolveType::Abs32: return "abs32";
    case ResolveType::Abs64: return "abs64";
    }
    return "";
}
