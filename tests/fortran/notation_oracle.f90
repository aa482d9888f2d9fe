! Reads one 64-bit pattern per line (the bits of a double, as a signed
! decimal integer) until the end of input and writes each value with every
! edit descriptor that the records use, plus a few narrow fields, separated
! by '|'. Bit patterns rather than decimal text, so that every double
! (subnormals, infinities, NaN) arrives exactly.
program notation_oracle
  implicit none
  integer(8) :: bits
  real(8) :: x
  integer :: ios
  character(len=*), parameter :: fmt = '(G10.5,"|",G11.5,"|",G15.4,"|",G14.6,"|",G15.6,"|",' // &
       'E12.4,"|",E11.4,"|",F10.4,"|",F10.7,"|",F10.2,"|",F10.6,"|",' // &
       'E10.4,"|",G8.1,"|",G6.2,"|",F5.2,"|",F4.0,"|",F3.1)'
  do
     read(*, *, iostat=ios) bits
     if (ios /= 0) exit
     x = transfer(bits, x)
     write(*, fmt) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x
  end do
end program notation_oracle
