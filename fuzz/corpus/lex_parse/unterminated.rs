fn x() { let s = "unterminated; }
