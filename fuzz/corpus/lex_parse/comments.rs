/* block /* nested */ still comment */ fn a() {}
/** outer block doc */ fn b() {} // line comment
fn c() { /*! inner block doc */ }
//// four slashes is a plain comment
