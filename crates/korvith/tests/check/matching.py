"""What the output checkers share: reading JSON with exact numbers, and matching a
decoded value against an expected pattern."""

import json
from decimal import Decimal


def loads(text):
    """Decodes JSON text, floats as Decimal so no value is rounded on the way in."""
    return json.loads(text, parse_float=Decimal)


def mismatch(value, pattern, where="$"):
    """Why `value` does not match `pattern`, or None when it does.

    A dict pattern matches a dict holding at least its keys, each matching; a list
    pattern matches a list of the same length, item by item; anything else must be
    equal and of the same JSON type (a number is not a string, `true` is not 1).
    """
    if isinstance(pattern, dict):
        if not isinstance(value, dict):
            return f"{where}: expected an object, got {value!r}"
        for key, want in pattern.items():
            if key not in value:
                return f"{where}: no member {key!r} in {sorted(value)}"
            why = mismatch(value[key], want, f"{where}.{key}")
            if why:
                return why
        return None
    if isinstance(pattern, list):
        if not isinstance(value, list) or len(value) != len(pattern):
            return f"{where}: expected {len(pattern)} items, got {value!r}"
        for i, (item, want) in enumerate(zip(value, pattern)):
            why = mismatch(item, want, f"{where}[{i}]")
            if why:
                return why
        return None
    if type(value) is not type(pattern) or value != pattern:
        return f"{where}: expected {pattern!r}, got {value!r}"
    return None
