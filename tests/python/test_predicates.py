"""col(), Column and Predicate: what each operation builds, and its text."""

from __future__ import annotations

import pytest

import daderuvevedu as vc

MAX = 2**127 - 1
MIN = -(2**127)


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def x():
    return vc.col("x")


# (expression, repr of the result)
BUILT = [
    (lambda: x() < 5, 'Predicate(LessThan { column: "x", value: 5 })'),
    (lambda: x() <= 5, 'Predicate(LessThan { column: "x", value: 6 })'),
    (lambda: x() == 5, 'Predicate(Equal { column: "x", value: 5 })'),
    (lambda: x() > 5, 'Predicate(GreaterThan { column: "x", value: 5 })'),
    (lambda: x() >= 5, 'Predicate(GreaterThan { column: "x", value: 4 })'),
    (lambda: x() == -1, 'Predicate(Equal { column: "x", value: -1 })'),
    (lambda: x() > True, 'Predicate(GreaterThan { column: "x", value: 1 })'),
    (lambda: x() < Index(7), 'Predicate(LessThan { column: "x", value: 7 })'),
    # The 128-bit extremes: <= MAX and >= MIN admit everything, > MAX and
    # < MIN nothing.
    (lambda: x() <= MAX, "Predicate(None)"),
    (lambda: x() >= MIN, "Predicate(None)"),
    (lambda: x() > MAX, f'Predicate(GreaterThan {{ column: "x", value: {MAX} }})'),
    (lambda: x() < MIN, f'Predicate(LessThan {{ column: "x", value: {MIN} }})'),
    (lambda: x() <= MAX - 1, f'Predicate(LessThan {{ column: "x", value: {MAX} }})'),
    (lambda: x() >= MIN + 1, f'Predicate(GreaterThan {{ column: "x", value: {MIN} }})'),
    (lambda: x() == 2**64, 'Predicate(Equal { column: "x", value: 18446744073709551616 })'),
    (lambda: x() == -(2**64) - 1, 'Predicate(Equal { column: "x", value: -18446744073709551617 })'),
    # Reflected: 5 < x is x > 5.
    (lambda: 5 < x(), 'Predicate(GreaterThan { column: "x", value: 5 })'),
    (lambda: 5 <= x(), 'Predicate(GreaterThan { column: "x", value: 4 })'),
    (lambda: 5 == x(), 'Predicate(Equal { column: "x", value: 5 })'),
    # between keeps the bounds as given.
    (lambda: vc.col("a").between(10, 5), 'Predicate(Between { column: "a", lo: 10, hi: 5 })'),
    (lambda: vc.col("a").between(lo=MIN, hi=MAX), f'Predicate(Between {{ column: "a", lo: {MIN}, hi: {MAX} }})'),
    # & and | nest to the left.
    (lambda: (vc.col("a") > 1) & (vc.col("b") < 2) | (vc.col("c") == 3),
     'Predicate(Or(And(GreaterThan { column: "a", value: 1 }, LessThan { column: "b", value: 2 }), '
     'Equal { column: "c", value: 3 }))'),
    (lambda: (vc.col("r") > -1) & (vc.col("r") < 100000),
     'Predicate(And(GreaterThan { column: "r", value: -1 }, LessThan { column: "r", value: 100000 }))'),
    # Names: raw in the column's text, escaped in the predicate's.
    (lambda: vc.col('say "hi"') > 1, r'Predicate(GreaterThan { column: "say \"hi\"", value: 1 })'),
    (lambda: vc.col("t\tn\nq\\") > 1, r'Predicate(GreaterThan { column: "t\tn\nq\\", value: 1 })'),
    (lambda: vc.col("nul\0bell\x07") > 1, r'Predicate(GreaterThan { column: "nul\0bell\u{7}", value: 1 })'),
    (lambda: vc.col("prix_€_ü") > 1, 'Predicate(GreaterThan { column: "prix_€_ü", value: 1 })'),
    (lambda: vc.col("") == 0, 'Predicate(Equal { column: "", value: 0 })'),
]


@pytest.mark.parametrize("expr,text", BUILT, ids=[t for _, t in BUILT])
def test_predicate_built(expr, text):
    p = expr()
    assert type(p) is vc.Predicate
    assert repr(p) == text


@pytest.mark.parametrize("name", ["age", 'a"b', "", "ü"])
def test_column_repr_shows_the_name_raw(name):
    assert repr(vc.col(name)) == f'col("{name}")'


NOT_IMPLEMENTED = [
    # (expression, result or exception type)
    (lambda: x() == 1.5, False),
    (lambda: x() == "a", False),
    (lambda: x() == 2**127, False),
    (lambda: x() == MIN - 1, False),
    # != answers with the opposite truth of ==: for an integer that is a
    # Predicate, which has none.
    (lambda: x() != 5, TypeError),
    (lambda: x() != "a", True),
    (lambda: x() != 2**127, True),
    (lambda: x() < 2**127, TypeError),
    (lambda: x() >= 1.0, TypeError),
    (lambda: x() > None, TypeError),
    (lambda: (x() > 1) & 3, TypeError),
    (lambda: 3 | (x() > 1), TypeError),
    (lambda: (x() > 1) & x(), TypeError),
]


@pytest.mark.parametrize("expr,result", NOT_IMPLEMENTED)
def test_unsuitable_operands(expr, result):
    if isinstance(result, type):
        with pytest.raises(result):
            expr()
    else:
        assert expr() is result


def test_same_column_object_is_not_unequal_to_itself():
    c = vc.col("x")
    assert (c != c) is False
    # A Column is no integer: == falls back to identity, != to its opposite.
    assert (c == c) is True
    assert (c == vc.col("x")) is False


def test_other_operand_gets_its_turn():
    class Other:
        def __gt__(self, other):
            return "reflected"

    # x < Other() is not an integer comparison: the reflected operation runs.
    assert (x() < Other()) == "reflected"


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, ValueError, ZeroDivisionError])
def test_errors_other_than_type_and_overflow_propagate(error):
    class Raises:
        def __index__(self):
            raise error("from __index__")

    with pytest.raises(error):
        x() == Raises()
    with pytest.raises(error):
        x() < Raises()


@pytest.mark.parametrize("error", [TypeError, OverflowError])
def test_type_and_overflow_errors_mean_not_implemented(error):
    class Raises:
        def __index__(self):
            raise error("from __index__")

    assert (x() == Raises()) is False
    with pytest.raises(TypeError, match="not supported"):
        x() < Raises()


def test_columns_are_unhashable_and_predicates_are_values():
    with pytest.raises(TypeError, match="unhashable"):
        hash(vc.col("x"))
    p = x() > 1
    assert hash(p) == hash(p)


NO_TRUTH_VALUE = (
    "a Predicate has no truth value: combine predicates with & instead of 'and' and | instead of 'or', and write "
    "col(name).between(lo, hi) for lo <= col(name) <= hi; there is no 'not' and no '!='"
)

# Each of these would ask a Predicate for its truth value and keep one side
# of the expression only (or, for !=, answer with a bool): all raise.
NO_TRUTH = [
    ("and", lambda: (vc.col("a") > 1) and (vc.col("a") < 0)),
    ("or", lambda: (vc.col("a") > 1) or (vc.col("a") < 0)),
    ("or on the flights delay", lambda: (vc.col("delay") > 10**6) or (vc.col("delay") < -50)),
    ("not", lambda: not (vc.col("a") > 1)),
    ("bool", lambda: bool(vc.col("a") == 1)),
    ("bool of the predicate that admits everything", lambda: bool(vc.col("x") <= MAX)),
    ("bool of between", lambda: bool(vc.col("a").between(1, 2))),
    ("bool of a combination", lambda: bool((vc.col("a") > 1) | (vc.col("b") < 2))),
    ("if", lambda: 1 if vc.col("a") > 1 else 0),
    ("chained comparison", lambda: -50 < vc.col("delay") < 10**6),
    ("chained comparison, column first", lambda: vc.col("a") < 5 <= 9),
    ("not equal to an integer", lambda: vc.col("x") != 5),
    ("not equal, reflected", lambda: 5 != vc.col("x")),
    ("not equal to a bool", lambda: vc.col("x") != True),  # noqa: E712
]


@pytest.mark.parametrize("expr", [c[1] for c in NO_TRUTH], ids=[c[0] for c in NO_TRUTH])
def test_predicates_have_no_truth_value(expr):
    with pytest.raises(TypeError) as info:
        expr()
    assert str(info.value) == NO_TRUTH_VALUE


# What the message points to instead is unchanged.
INSTEAD = [
    (lambda: (vc.col("a") > 1) & (vc.col("a") < 0),
     'Predicate(And(GreaterThan { column: "a", value: 1 }, LessThan { column: "a", value: 0 }))'),
    (lambda: (vc.col("a") > 1) | (vc.col("a") < 0),
     'Predicate(Or(GreaterThan { column: "a", value: 1 }, LessThan { column: "a", value: 0 }))'),
    (lambda: vc.col("delay").between(-49, 10**6 - 1),
     'Predicate(Between { column: "delay", lo: -49, hi: 999999 })'),
]


@pytest.mark.parametrize("expr,text", INSTEAD, ids=[t for _, t in INSTEAD])
def test_the_operators_to_use_instead(expr, text):
    assert repr(expr()) == text


def test_help_says_what_raises():
    text = " ".join(vc.col.__doc__.split())
    assert "``col(name) != v`` builds no predicate" in text
    assert "``and``, ``or``, ``not`` and chained comparisons raise ``TypeError``" in text
    assert "``col(name).between(lo, hi)``" in text


def test_combining_copies_the_operands():
    a = x() > 1
    b = x() < 9
    both = a & b
    del a, b
    assert repr(both) == ('Predicate(And(GreaterThan { column: "x", value: 1 }, '
                          'LessThan { column: "x", value: 9 }))')


def test_nesting_is_bounded():
    # The core walks predicates recursively; chains of & and | stop at 10,000
    # levels with an error instead of exhausting a thread's stack later.
    deep = x() == 0
    for i in range(1, 10_000):
        deep = deep | (x() == i)
    text = repr(deep)
    assert text.startswith("Predicate(" + "Or(" * 9_999 + 'Equal { column: "x", value: 0 }')
    with pytest.raises(RecursionError) as info:
        deep | (x() == -1)
    assert str(info.value) == "predicate nested deeper than 10000 levels of & and |"
    with pytest.raises(RecursionError):
        (x() == -1) & deep
    # Depth, not size, is bounded: a balanced tree of many leaves is fine.
    level = [x() == i for i in range(2**14)]
    while len(level) > 1:
        level = [level[i] | level[i + 1] for i in range(0, len(level), 2)]
    assert repr(level[0]).count("Equal") == 2**14
