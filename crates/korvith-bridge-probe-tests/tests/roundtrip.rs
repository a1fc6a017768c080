// Tokens that cross the bridge come back unchanged: the listing of an item as a later macro
// sees it is the same whether or not the item went through the core first, and the code
// behaves the same.
use korvith_bridge_probe_tests as _;

// Three copies of one item, from the same tokens (so the same spans): as written, after a
// round trip that rebuilds every token, and after one that hands back the input's trees.
macro_rules! three_ways {
    ($($item:tt)*) => {
        mod before {
            #[korvith_bridge_probe::dump_item(DUMP)]
            $($item)*
        }
        mod rebuilt {
            #[korvith_bridge_probe::roundtrip]
            #[korvith_bridge_probe::dump_item(DUMP)]
            $($item)*
        }
        mod reemitted {
            #[korvith_bridge_probe::roundtrip_reemit]
            #[korvith_bridge_probe::dump_item(DUMP)]
            $($item)*
        }
    };
}

three_ways! {
    /// Outer doc with "quotes", a \ backslash and a	tab.
    #[allow(dead_code, unused_mut, clippy::all)]
    pub mod tricky {
        //! Inner doc.
        /** Block doc. */
        pub fn raw_idents(r#match: u32, r#type: u32) -> u32 {
            r#match * 10 + r#type
        }

        pub fn lifetimes<'a, 'b: 'a>(x: &'a str, _y: &'b str) -> &'a str {
            let mut n = 0;
            'outer: loop {
                loop {
                    n += 1;
                    break 'outer;
                }
            }
            let _ = n;
            x
        }

        pub fn literals() -> (i64, f64, char, u8, &'static [u8], &'static str, &'static str) {
            (-1i64, 1.5e3_f64, '\u{1F600}', b'\'', br#"raw "bytes""#, r##"a"#b"##, "e\"sc\n\\")
        }

        pub fn more_literals() -> (u32, f32, i8, &'static ::core::ffi::CStr, u8, f64, usize) {
            (0x1F_u32, 2.0E-7_f32, -128i8, c"cstr", 0b1010_0101, 1., 1_000usize)
        }

        pub fn operators(mut a: i32) -> (i32, bool, usize) {
            a <<= 2;
            a >>= 1;
            a += 3;
            a -= 1;
            a *= 2;
            a /= 1;
            a %= 100;
            a ^= 0;
            a |= 0;
            a &= !0;
            let b = a != 0 && (a == 12 || a <= -1) && !(a >= 100);
            let c = (1..=3).chain(1..2).map(|x| x * 2).count();
            (a, b, c)
        }

        pub fn nested() -> usize {
            let v = vec![(1, [2, { 3 }]), (4, [5, { 6 }])];
            v.len() + (v[1].1)[1] + ((((v[0].0))))
        }

        pub fn paths() -> ::std::string::String {
            <str as ::std::string::ToString>::to_string("x") + &<u8>::MAX.to_string()
        }

        pub fn closures() -> i32 {
            let f = |x: i32| -> i32 { x + 1 };
            let g = || 2;
            let h = move |(a, b): (i32, i32)| a - b;
            f(g()) + h((5, 3))
        }

        // Texts of 128 bytes and more take a wider length prefix on the wire.
        pub fn long_texts() -> usize {
            let a_long_identifier_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx = "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL é MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
            a_long_identifier_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.len()
        }

        macro_rules! twice {
            ($e:expr) => {
                $e * 2
            };
        }

        pub fn uses_macro() -> i32 {
            twice!(21)
        }
    }
}

macro_rules! check_behaviour {
    ($m:ident) => {{
        use $m::tricky as t;
        assert_eq!(t::raw_idents(4, 2), 42);
        assert_eq!(t::lifetimes("a", "b"), "a");
        assert_eq!(
            t::literals(),
            (
                -1,
                1500.0,
                '\u{1F600}',
                b'\'',
                &b"raw \"bytes\""[..],
                "a\"#b",
                "e\"sc\n\\"
            )
        );
        let (a, b, c, d, e, f, g) = t::more_literals();
        assert_eq!(
            (a, b, c, d.to_bytes(), e, f, g),
            (31, 2.0e-7, -128, &b"cstr"[..], 0xA5, 1.0, 1000)
        );
        assert_eq!(t::operators(3), (16, false, 4));
        assert_eq!(t::nested(), 2 + 6 + 1);
        assert_eq!(t::paths(), "x255");
        assert_eq!(t::closures(), 5);
        assert_eq!(t::uses_macro(), 42);
        assert_eq!(t::long_texts(), 150 + 4 + 60);
    }};
}

#[test]
fn rebuilt_and_reemitted_items_behave_like_the_original() {
    check_behaviour!(before);
    check_behaviour!(rebuilt);
    check_behaviour!(reemitted);
}

// A rebuilt group gets one span for itself and both delimiters (proc_macro can set no
// other), so its `end` line shows the opening position; everything else must be equal.
fn end_positions_masked(listing: &str) -> String {
    listing
        .lines()
        .map(|line| {
            let trimmed = line.trim_start();
            let indent = &line[..line.len() - trimmed.len()];
            match trimmed.split_once(' ') {
                Some((_, rest)) if rest.starts_with("end ") => format!("{}_ {}\n", indent, rest),
                _ => format!("{}\n", line),
            }
        })
        .collect()
}

#[test]
fn listing_is_what_the_item_holds() {
    let dump = before::DUMP;
    for expected in [
        "ident r#match",
        "punct ' joint",
        "ident outer",
        "literal '\\u{1F600}'",
        "literal br#\"raw \"bytes\"\"#",
        "literal c\"cstr\"",
        "literal -1i64",
        "punct < joint",
        "punct = alone",
        "literal r\" Inner doc.\"",
        "literal r#\" Outer doc with \"quotes\", a \\ backslash and a\ttab.\"#",
        "punct $ alone",
        "group [",
    ] {
        // -1i64 comes as two tokens from source; the check below is for the others.
        if expected == "literal -1i64" {
            assert!(dump.contains("punct - alone\n"), "{}", dump);
            assert!(dump.contains("literal 1i64\n"), "{}", dump);
            continue;
        }
        assert!(
            dump.contains(expected),
            "missing `{}` in\n{}",
            expected,
            dump
        );
    }
    // The first token is the outer doc's `#`, at the doc comment's position.
    let first = dump.lines().next().unwrap();
    assert!(first.ends_with(" punct # alone"), "{}", first);
}

#[test]
fn reemitted_item_is_identical_with_spans() {
    assert_eq!(before::DUMP, reemitted::DUMP);
}

#[test]
fn rebuilt_item_is_identical_token_for_token() {
    assert_eq!(
        end_positions_masked(before::DUMP),
        end_positions_masked(rebuilt::DUMP)
    );
    assert_ne!(
        before::DUMP,
        rebuilt::DUMP,
        "rebuilt groups were expected to lose their closing span"
    );
}

// Fragments of macro_rules arrive as none-delimited groups. rustc's parser honours only its
// own: one that a proc macro builds is transparent (`$e * 2` below would become
// `1 + 2 * 2`), which is why unchanged input trees go back as REEMIT.
macro_rules! fragments {
    ($l:literal, $e:expr, $t:ty) => {
        mod fragment {
            #[korvith_bridge_probe::roundtrip_reemit]
            #[korvith_bridge_probe::dump_item(DUMP)]
            pub fn fragments() -> ($t, i32) {
                ($l, $e * 2)
            }
        }
    };
}

fragments!(-1, 1 + 2, i32);

#[test]
fn none_delimited_groups_survive_as_reemitted_trees() {
    assert_eq!(fragment::fragments(), (-1, 6));
    assert!(fragment::DUMP.contains("group none"), "{}", fragment::DUMP);
}
