// The main window's output size, effects, capture and run commands. The buttons and lists are
// wired; what they do comes with the output size, effects, capture and run work.
#include "app/Unit1.h"

void TForm1::ComboBox2Change() {}

void TForm1::CheckBox5Click() {}

void TForm1::pic_widthChange() {}

void TForm1::pic_heightChange() {}

void TForm1::ComboBox1Change() {}

void TForm1::RUN_BUTTONClick() {}

void TForm1::CAP_BUTTONClick() {}

void TForm1::RadioButton1Click() {}

void TForm1::KivButton1Click() {}

void TForm1::WMMove() {}
