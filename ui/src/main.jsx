// The page's entry: the style sheet, then the root component mounted on #root. Bundled after the
// component library's runtime, this mount is the script's last statement.
import { render } from 'preact';
import './styles/index.css';
import { AppRoot } from './screens/AppRoot.jsx';

render(<AppRoot />, document.getElementById('root'));
