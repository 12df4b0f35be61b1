import { createApp } from 'vue'
import { dropTokenFromAddress } from './address'
import App from './App.vue'
import { forwardPageErrors } from './errors'
import { startViews } from './store/views'
import { startClipboard } from './clipboard'
import { startKeepAwake } from './keepAwake'
import './style.css'
import './layers.css'

dropTokenFromAddress()
const app = createApp(App)
forwardPageErrors(app)
app.mount('#app')
startClipboard()
startKeepAwake()
startViews()
