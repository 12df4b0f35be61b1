import { createApp } from 'vue'
import { dropTokenFromAddress } from './address'
import App from './App.vue'
import { forwardPageErrors } from './errors'
import { startViews } from './store/views'
import { startClipboard } from './clipboard'
import { startKeepAwake } from './keepAwake'
import { startTapRefused } from './tapRefused'
import './style.css'
import './layers.css'
import './tokens.css'

dropTokenFromAddress()
const app = createApp(App)
forwardPageErrors(app)
app.mount('#app')
startClipboard()
startKeepAwake()
startTapRefused()
startViews()
