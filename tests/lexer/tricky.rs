// Tricky token forms, each as rustc lexes them for a procedural macro. Line 1 is this comment.
// Identifiers: keywords, `_`, raw identifiers, Unicode.
fn _ self Self crate super r#match r#type r#fn async await dyn union
é 中文 Ωmega кириллица 変数 _x x_1 ñandú
// Lifetimes and labels.
'a 'static '_ 'r#a 'outer: loop { break 'outer; } <'a> &'a str &'b mut T
// Characters and bytes.
'a' '\n' '\'' '\\' '"' '\u{1F600}' 'é' '中' '😀' '\x41' '\t' '\0' 'a'sfx
b'a' b'\'' b'\x7f' b'\\' b'"'
// Numbers.
0 1. 1..2 1..=2 1.foo() x.0.1 x.0 .1 1e10 1E10 1e+10 1.5e-3f64 0x1F_u8 0b1010 0o77
1_000i64 1f32 2.0E-7_f32 0.1e3 1.0.0 t.0.0 0xFFFF_FFFFu32 1__2 0u8 123usize 1.e3 0xABCDEF
(1.) 1_ 1_.5 0x_1 5.0_f64 1e_3 7.method
// Strings.
"" "a\"b" "multi
line" "cont\
   inued" "tab\tquote\'" "unicode é 中 \u{1F600}" "suffix"sfx "\x41\0\\"
b"bytes\x00" br"raw" br#"raw "x""# r"" r#""# r##"a"#b"## c"cstr" cr"raw c" cr#"x"#
r#"multi
line"# "a"r r"x"y b"b"z c"c"w
// Doc comments and plain comments.
/// outer doc
//! inner doc
/** block doc */
/*! inner block doc */
//// not a doc
/***/ /**/ /* plain /* nested */ still plain */
///
/// with "quotes" and 'single' and \backslash and	tab
/** multi
 * line */
/** outer /* inner */ still */
/*!*/
//!! double bang
///! slash bang
x /// trailing doc
// Operators and spacing.
:: -> => <- .. ... ..= <<= >>= && || != == <= >= += -= *= /= %= ^= &= |= << >>
# $ ? @ ~ x! #[attr] #![inner] a+-b a&&b |x| || -1 !x &mut *const Vec<Vec<u8>> a<-b
a + /* c */ b +/**/+ +// comment
- a= =b a=/b a/ /b x!=y &'a &&'a ,'a ;'a #'a $crate
macro_rules! m { ($x:expr, $($y:tt)*) => { $x }; }
// Groups.
() [] {} ((())) [({})] ( [ { } ] ) f(a, b)[0]{c}
	tabbed	line	x
